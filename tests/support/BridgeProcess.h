// Runs the real zevoqln executable for end-to-end tests: a temporary machine root with a
// platform.ini of the test's choosing, the host link on a given port, and its status lines
// on standard error collected for the test to wait on.
#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace zq::test {

// What a run of the program's command-line tools (--set, --check, ...) gave: its exit status
// (-1 when it crashed or did not end within the bound, and was killed), stdout and stderr.
struct ToolRun {
    int status = -1;
    QByteArray out;
    QByteArray err;
};
ToolRun RunTool(const QStringList& args, int boundMs = 60000);

class BridgeProcess {
public:
    BridgeProcess();
    ~BridgeProcess();

    QString root() const { return m_root.path(); }
    QString driveC() const { return m_root.path() + QStringLiteral("/drive_c"); }
    // Writes <root>/platform.ini. Hosts not named default to a refused local port so that
    // nothing leaves the machine.
    void writeIni(const QString& extra = {});
    // Writes <root>/system.reg as given (REGEDIT4 text, LF is turned into CR LF).
    void writeHive(const QString& text);

    // Runs the bridge as that user and its group (setpriv; the tests run as root).
    void runAs(const QString& user) { m_user = user; }
    // Runs it as that user under what its systemd unit sets, applied by hand where no systemd
    // runs: no capabilities and no new privileges, the system read-only but for the machine
    // root (a mount namespace of its own), UMask 0027, no core dumps.
    void runUnderServiceLimits(const QString& user)
    {
        m_user = user;
        m_serviceLimits = true;
    }
    // Starts the bridge and waits until its status line contains `ready`.
    bool start(const QStringList& args, const QString& ready = QStringLiteral("host link open on"));
    // Waits until a status line containing text appears at or after offset `from` of what
    // stderr said so far; returns it.
    QString waitForStderr(const QString& text, int timeoutMs = 20000, qsizetype from = 0);
    QString stderrText() const { return m_stderr; }
    // Waits until the program has ended, true once it has: also when it ended before the call
    // (QProcess::waitForFinished is false then).
    bool waitForExit(int timeoutMs);
    // SIGTERM, then the exit status (-1 when it did not end in time or crashed).
    int terminate(int timeoutMs = 20000);
    QProcess& process() { return m_proc; }

    static QString binary();

private:
    QTemporaryDir m_root;
    QProcess m_proc;
    QString m_stderr;
    QString m_user;
    bool m_serviceLimits = false;
};

} // namespace zq::test
