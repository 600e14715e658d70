#include "hostlink/ActivityLog.h"

#include "base/PlatformIni.h"
#include "platform/Console.h"
#include "platform/MachineRoot.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <limits>
#include <optional>

namespace zq {

namespace {
constexpr int kMaxKeep = 999;

// "4096", "512K", "10M" (K and M are binary: 1024 and 1024 * 1024) -> bytes; not positive,
// too large or anything else gives no result.
std::optional<qint64> parseSize(const QString& text)
{
    QString digits = text.trimmed();
    qint64 unit = 1;
    if (digits.endsWith(QLatin1Char('K'), Qt::CaseInsensitive))
        unit = 1024;
    else if (digits.endsWith(QLatin1Char('M'), Qt::CaseInsensitive))
        unit = 1024 * 1024;
    if (unit != 1)
        digits.chop(1);
    bool ok = false;
    const qint64 count = digits.toLongLong(&ok);
    if (!ok || count <= 0 || count > std::numeric_limits<qint64>::max() / unit)
        return std::nullopt;
    return count * unit;
}
} // namespace

LogRotation LogRotation::fromIni(const PlatformIni& ini)
{
    LogRotation rotation;
    const QString section = QStringLiteral("log");
    const QString size = ini.value(section, QStringLiteral("max_size"));
    if (!size.isEmpty()) {
        if (const std::optional<qint64> bytes = parseSize(size))
            rotation.maxSize = *bytes;
        else
            PrintStatus(QStringLiteral("platform.ini [log] max_size \"%1\" is not a size (bytes, or with K or M); "
                                       "the activity log rotates at %2 bytes").arg(size).arg(rotation.maxSize));
    }
    const QString keep = ini.value(section, QStringLiteral("keep"));
    if (!keep.isEmpty()) {
        bool ok = false;
        const int count = keep.toInt(&ok);
        if (ok && count >= 0 && count <= kMaxKeep)
            rotation.keep = count;
        else
            PrintStatus(QStringLiteral("platform.ini [log] keep \"%1\" is not a count from 0 to %2; %3 rotated "
                                       "activity logs are kept").arg(keep).arg(kMaxKeep).arg(rotation.keep));
    }
    return rotation;
}

ActivityLog::ActivityLog(const MachineRoot& root, const QString& executableBaseName, LogRotation rotation)
    : m_path(root.mapPath(QStringLiteral("C:\\") + executableBaseName + QStringLiteral(".log")).value_or(QString()))
    , m_rotation(rotation)
{
    restrictExistingFiles();
}

// Masked card numbers, amounts and store data stay with the bridge's own account: a log and
// rotated copies made before the log was created private lose what the private mode lacks.
void ActivityLog::restrictExistingFiles() const
{
    const std::optional<QFileDevice::Permissions> permissions = MachineRoot::privateFilePermissions();
    if (!permissions || m_path.isEmpty())
        return;
    for (int generation = 0; generation <= m_rotation.keep; ++generation) {
        QFile file(rotatedPath(generation));
        const QFileDevice::Permissions now = file.permissions();
        if (file.exists() && (now & ~*permissions))
            file.setPermissions(now & *permissions);
    }
}

QString ActivityLog::MaskCardNumbers(const QString& text)
{
    const auto isDigit = [&text](qsizetype i) { return text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'); };
    struct Run {
        qsizetype begin;
        qsizetype end;
        qsizetype size() const { return end - begin; }
    };
    QList<Run> runs; // the runs of digits, in order
    for (qsizetype i = 0; i < text.size();) {
        if (!isDigit(i)) {
            ++i;
            continue;
        }
        const qsizetype begin = i;
        while (i < text.size() && isDigit(i))
            ++i;
        runs.append({begin, i});
    }
    // A number written in groups: runs of 3 to 6 digits, one blank or one dash between each
    // and the next, the same all through ("4111-1111-1111-1111", "6036 2812 3456 7890"). A
    // shorter run (the "25" of an amount "25.00"), a longer one, or one after another
    // separator (the expiry date after "4111-1111-1111-1111 ") stands alone.
    const auto grouped = [&](qsizetype k, QChar gap) {
        return runs[k + 1].begin == runs[k].end + 1 && text.at(runs[k].end) == gap && runs[k].size() >= 3
            && runs[k].size() <= 6 && runs[k + 1].size() >= 3 && runs[k + 1].size() <= 6;
    };
    QString out = text;
    for (qsizetype first = 0; first < runs.size();) {
        qsizetype last = first;
        if (runs[first].end < text.size()) {
            const QChar gap = text.at(runs[first].end);
            if (gap == QLatin1Char(' ') || gap == QLatin1Char('-'))
                while (last + 1 < runs.size() && grouped(last, gap))
                    ++last;
        }
        qsizetype digits = 0;
        for (qsizetype k = first; k <= last; ++k)
            digits += runs[k].size();
        // Groups of more than 21 digits in all hold a number among other fields written the
        // same way (a card, its expiry date, an amount in cents): all of it is masked.
        if (digits >= 12 && (digits <= 21 || last > first)) {
            qsizetype nth = 0; // digits of the number so far
            for (qsizetype k = first; k <= last; ++k)
                for (qsizetype i = runs[k].begin; i < runs[k].end; ++i, ++nth)
                    if (nth >= 6 && nth < digits - 4)
                        out[i] = QLatin1Char('*');
        }
        first = last + 1;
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
    if (rotationDue(record.size())) {
        const QString error = rotate();
        if (error.isEmpty() == m_rotationFailing) {
            m_rotationFailing = !error.isEmpty();
            PrintStatus(m_rotationFailing ? QStringLiteral("activity log %1 cannot be rotated (%2); records go on into it")
                                                .arg(m_path, error)
                                          : QStringLiteral("activity log %1 is rotated again").arg(m_path));
        }
    }
    QString error;
    const bool written = append(record, error);
    if (!written)
        ++m_writeFailures;
    if (written == !m_failing)
        return;
    m_failing = !written;
    PrintStatus(written ? QStringLiteral("activity log %1 is written again").arg(m_path)
                        : QStringLiteral("activity log %1 cannot be written: %2").arg(m_path, error));
}

bool ActivityLog::append(const QByteArray& record, QString& error) const
{
    // Unbuffered, so that what write() reports is what reached the file.
    QFile file(m_path);
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered;
    const std::optional<QFileDevice::Permissions> permissions = MachineRoot::privateFilePermissions();
    if (!(permissions ? file.open(mode, *permissions) : file.open(mode))) {
        error = file.errorString();
        return false;
    }
    const qint64 start = file.size();
    qint64 done = 0;
    // A short write (a full disk, a file-size limit) is followed by one that fails with the
    // system's reason.
    while (done < record.size()) {
        const qint64 n = file.write(record.constData() + done, record.size() - done);
        if (n <= 0)
            break;
        done += n;
    }
    if (done == record.size())
        return true;
    error = file.error() == QFileDevice::NoError ? QStringLiteral("%1 of %2 bytes written").arg(done).arg(record.size())
                                                 : file.errorString();
    // A record is in the log whole or not at all: the next one must not start mid-line.
    if (done > 0 && !file.resize(start))
        error += QStringLiteral("; a part of the record is left in it (%1)").arg(file.errorString());
    return false;
}

QString ActivityLog::rotatedPath(int generation) const
{
    return generation == 0 ? m_path : m_path + QLatin1Char('.') + QString::number(generation);
}

bool ActivityLog::rotationDue(qint64 recordSize) const
{
    const qint64 size = QFileInfo(m_path).size();
    return size > 0 && size + recordSize > m_rotation.maxSize;
}

QString ActivityLog::rotate() const
{
    // Nothing moves unless every name in the chain is a plain file or free: a folder or
    // device in the way is left alone, and the log keeps growing instead.
    for (int generation = 0; generation <= m_rotation.keep; ++generation) {
        const QFileInfo info(rotatedPath(generation));
        if (info.exists() && !info.isFile())
            return QStringLiteral("%1 is not a file").arg(info.filePath());
    }
    QFile oldest(rotatedPath(m_rotation.keep));
    if (oldest.exists() && !oldest.remove())
        return QStringLiteral("%1: %2").arg(oldest.fileName(), oldest.errorString());
    for (int generation = m_rotation.keep; generation > 0; --generation) {
        QFile older(rotatedPath(generation - 1));
        if (older.exists() && !older.rename(rotatedPath(generation)))
            return QStringLiteral("%1: %2").arg(older.fileName(), older.errorString());
    }
    return {};
}

} // namespace zq
