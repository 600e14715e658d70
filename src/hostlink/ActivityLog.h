// The activity log: a plain-text trace of every request dispatched and every reply line
// sent to the host, "C:\" + executable base name + ".log" on drive C. The file is opened
// and closed for each record, so it is complete at all times; a record that does not fit
// (a full disk) is cut off again, so the log only ever holds whole records. It holds masked
// card numbers and amounts, so on Linux it is created readable by its owner and group only
// (0640), and its rotated copies keep that. A log that cannot be written never stops a
// request: the first failure is reported once on standard error with the system's reason
// (and the recovery, when records can be written again).
//
// The log is rotated by size: before a record that would take it past maxSize, "x.log"
// becomes "x.log.1" (older ones move up by one, the one beyond keep is removed) and the
// record starts a new "x.log". Records are never split, so a single record larger than
// maxSize still goes whole into a log of its own. A rotation that fails is reported once
// and the record is appended to the current log.
#pragma once

#include <QString>
#include <QtGlobal>

namespace zq {

class MachineRoot;
class PlatformIni;

struct LogRotation {
    qint64 maxSize = 10 * 1024 * 1024; // bytes
    int keep = 5;                      // rotated logs kept: x.log.1 ... x.log.<keep>

    // [log] max_size (bytes, or with a K or M suffix) and keep of platform.ini; a missing
    // value gives the default, a bad one is reported on standard error and gives the default.
    static LogRotation fromIni(const PlatformIni& ini);
};

class ActivityLog {
public:
    ActivityLog(const MachineRoot& root, const QString& executableBaseName, LogRotation rotation = {});

    // Appends "<local date and time>  <text>" + CR LF. With maskCardNumbers, card and
    // gift-card numbers show as MaskCardNumbers gives them.
    void WriteActivityLog(const QString& text, bool maskCardNumbers = false) const;

    QString path() const { return m_path; }
    // Records that could not be written since the start.
    quint64 writeFailures() const { return m_writeFailures; }

    // Every number of 12 to 21 digits, whole or written in groups of 3 to 6 digits joined by
    // a blank or a dash, keeps only its first 6 and last 4 digits; the rest become "*". Such
    // groups of more than 21 digits in all are masked so as a whole.
    static QString MaskCardNumbers(const QString& text);

private:
    // Appends the record whole, or cuts the log back to where it was; false with the reason.
    bool append(const QByteArray& record, QString& error) const;
    QString rotatedPath(int generation) const; // 0 is the log itself
    bool rotationDue(qint64 recordSize) const; // the record would take a non-empty log past maxSize
    QString rotate() const;                    // the reason when the log could not be rotated
    void restrictExistingFiles() const;        // a log an older version left readable to all

    QString m_path; // empty when the log path cannot be mapped
    LogRotation m_rotation;
    mutable bool m_failing = false;         // the last record could not be written
    mutable bool m_rotationFailing = false; // the last rotation that was due failed
    mutable quint64 m_writeFailures = 0;
};

} // namespace zq
