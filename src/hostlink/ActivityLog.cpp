#include "hostlink/ActivityLog.h"

#include "platform/Console.h"
#include "platform/MachineRoot.h"

#include <QDateTime>
#include <QFile>

namespace zq {

ActivityLog::ActivityLog(const MachineRoot& root, const QString& executableBaseName)
    : m_path(root.mapPath(QStringLiteral("C:\\") + executableBaseName + QStringLiteral(".log")).value_or(QString()))
{
}

QString ActivityLog::MaskCardNumbers(const QString& text)
{
    QString out = text;
    qsizetype i = 0;
    while (i < out.size()) {
        if (!out.at(i).isDigit() || out.at(i).unicode() > 127) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < out.size() && out.at(end).unicode() < 128 && out.at(end).isDigit())
            ++end;
        const qsizetype len = end - i;
        if (len >= 13 && len <= 19) {
            for (qsizetype k = i + 6; k < end - 4; ++k)
                out[k] = QLatin1Char('*');
        }
        i = end;
    }
    return out;
}

void ActivityLog::WriteActivityLog(const QString& text, bool maskCardNumbers) const
{
    if (m_path.isEmpty())
        return;
    const QByteArray record = (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                               + QStringLiteral("  ") + (maskCardNumbers ? MaskCardNumbers(text) : text)
                               + QStringLiteral("\r\n")).toLatin1();
    QFile file(m_path);
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(record) == record.size()
        && file.flush();
    if (written == !m_failing)
        return;
    m_failing = !written;
    PrintStatus(written ? QStringLiteral("activity log %1 is written again").arg(m_path)
                        : QStringLiteral("activity log %1 cannot be written: %2").arg(m_path, file.errorString()));
}

} // namespace zq
