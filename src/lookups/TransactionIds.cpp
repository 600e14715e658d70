// Symtio transaction ids that never repeat.
#include "lookups/TransactionIds.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace zq {

namespace {
const QString kFormat = QStringLiteral("yyyyMMddHHmmss");

// An id's date and time on the calendar alone, in UTC, which has no clock changes: every
// id reads, even one of an hour that the local clock skips, and 01:59:59 is followed by
// 02:00:00 on every day.
QDateTime calendarTime(const QString& id)
{
    static const QRegularExpression fourteenDigits(QStringLiteral("^[0-9]{14}$"));
    if (!fourteenDigits.match(id).hasMatch())
        return {};
    return QDateTime(QDate::fromString(id.left(8), QStringLiteral("yyyyMMdd")),
                     QTime::fromString(id.mid(8), QStringLiteral("HHmmss")), Qt::UTC);
}
} // namespace

TransactionIds::TransactionIds(QString file, std::function<QDateTime()> now)
    : m_file(std::move(file)), m_now(std::move(now))
{
}

QString TransactionIds::next()
{
    if (!m_loaded && !m_file.isEmpty()) {
        QFile file(m_file);
        // Only a regular file is read: opening a FIFO planted under the name would wait for
        // a writer for ever.
        if (QFileInfo(m_file).isFile() && file.open(QIODevice::ReadOnly)) {
            const QString kept = QString::fromLatin1(file.read(64)).trimmed();
            if (calendarTime(kept).isValid())
                m_last = kept;
        }
    }
    m_loaded = true;

    QString id = m_now().toString(kFormat);
    // Equal-length digit strings order as the times they write.
    if (!m_last.isEmpty() && id <= m_last) {
        const QDateTime after = calendarTime(m_last).addSecs(1);
        // Past the year 9999 there is no next id of 14 digits: the clock's own then.
        if (after.date().year() <= 9999)
            id = after.toString(kFormat);
    }
    m_last = id;
    if (!m_file.isEmpty()) {
        QSaveFile file(m_file);
        m_writeFailed = !(file.open(QIODevice::WriteOnly) && file.write((id + QLatin1Char('\n')).toLatin1()) > 0
                          && file.commit());
    }
    return id;
}

} // namespace zq
