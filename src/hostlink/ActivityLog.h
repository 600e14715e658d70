// The activity log: a plain-text trace of every request dispatched and every reply line
// sent to the host, "C:\" + executable base name + ".log" on drive C. The file is opened
// and closed for each record, so it is complete at all times. A log that cannot be written
// never stops a request: the first failure is reported once on standard error (and the
// recovery, when records can be written again).
#pragma once

#include <QString>

namespace zq {

class MachineRoot;

class ActivityLog {
public:
    ActivityLog(const MachineRoot& root, const QString& executableBaseName);

    // Appends "<local date and time>  <text>" + CR LF. With maskCardNumbers, runs of 13 to
    // 19 digits keep only their first 6 and last 4 digits.
    void WriteActivityLog(const QString& text, bool maskCardNumbers = false) const;

    QString path() const { return m_path; }

    static QString MaskCardNumbers(const QString& text);

private:
    QString m_path; // empty when the log path cannot be mapped
    mutable bool m_failing = false; // the last record could not be written
};

} // namespace zq
