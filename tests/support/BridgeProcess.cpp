/*
 * Starts the zevoqln executable in a temporary machine root for end-to-end tests and drives it
 * from outside. writeIni and writeHive lay down platform.ini and system.reg before start, which
 * writes a default platform.ini only when none exists, then launches the binary with --headless
 * --root and the test's arguments, directly, as another user through setpriv, or under unshare
 * with service-like limits. Standard error is accumulated in m_stderr by waitForStderr and
 * terminate, so tests wait on status lines and read the full text afterwards. RunTool is separate,
 * a one-shot run of the binary that waits for its exit within a bound and captures both output
 * streams.
 */
#include "support/BridgeProcess.h"

#include <QElapsedTimer>
#include <QFile>

#include <csignal>

namespace zq::test {

BridgeProcess::BridgeProcess()
{
    // Keeps stdout out of the stderr stream that waitForStderr scans for status lines.
    m_proc.setProcessChannelMode(QProcess::SeparateChannels);
}

// Kills a process still running and waits up to 5 s, so it ends before the temporary root,
// destroyed after this body, is removed.
BridgeProcess::~BridgeProcess()
{
    if (m_proc.state() != QProcess::NotRunning) {
        m_proc.kill();
        m_proc.waitForFinished(5000);
    }
}

ToolRun RunTool(const QStringList& args, int boundMs)
{
    QProcess proc;
    proc.start(BridgeProcess::binary(), args);
    ToolRun run;
    // On timeout the process is killed and the default ToolRun is returned: status -1, no output.
    if (!proc.waitForFinished(boundMs)) {
        proc.kill();
        proc.waitForFinished();
        return run;
    }
    run.status = proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
    run.out = proc.readAllStandardOutput();
    run.err = proc.readAllStandardError();
    return run;
}

QString BridgeProcess::binary()
{
    // ZQ_BINARY names the executable; otherwise QProcess looks up zevoqln on PATH.
    return qEnvironmentVariable("ZQ_BINARY", QStringLiteral("zevoqln"));
}

void BridgeProcess::writeIni(const QString& extra)
{
    QString text = extra;
    for (const char* host : {"ingram", "appalachian", "anchor", "giftcard", "contentservice", "salesdata"}) {
        const QString key = QString::fromLatin1(host) + QLatin1Char('=');
        if (!text.contains(key))
            text += QStringLiteral("\n[hosts]\n") + key + QStringLiteral("127.0.0.1:1\n");
    }
    QFile f(m_root.path() + QStringLiteral("/platform.ini"));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(text.toUtf8());
}

void BridgeProcess::writeHive(const QString& text)
{
    QString crlf = text;
    // Turning CR LF into LF first keeps text that already has CR LF from becoming CR CR LF;
    // toLatin1 then turns characters outside Latin-1 into '?'.
    crlf.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    QFile f(m_root.path() + QStringLiteral("/system.reg"));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(crlf.toLatin1());
}

bool BridgeProcess::start(const QStringList& args, const QString& ready)
{
    if (!QFile::exists(m_root.path() + QStringLiteral("/platform.ini")))
        writeIni();
    const QStringList line = QStringList{QStringLiteral("--headless"), QStringLiteral("--root"), m_root.path()} + args;
    // In a private mount namespace the script gets the root as $0, the user as $1 and the binary
    // as $2; it bind-mounts the root onto itself so it stays writable after / is remounted
    // read-only, then sets the umask, forbids core dumps and drops to the user with no groups,
    // capabilities or new privileges.
    if (m_serviceLimits)
        m_proc.start(QStringLiteral("unshare"),
                     QStringList{QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                                 QStringLiteral("user=$1 program=$2; shift 2; mount --make-rprivate / && "
                                                "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro / && "
                                                "umask 0027 && exec prlimit --core=0 setpriv --reuid=\"$user\" "
                                                "--regid=\"$user\" --clear-groups --no-new-privs --bounding-set=-all "
                                                "--inh-caps=-all \"$program\" \"$@\""),
                                 m_root.path(), m_user, binary()}
                         + line);
    else if (m_user.isEmpty())
        m_proc.start(binary(), line);
    else
        m_proc.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid"), m_user, QStringLiteral("--regid"), m_user,
                                                            QStringLiteral("--clear-groups"), binary()} + line);
    if (!m_proc.waitForStarted(10000))
        return false;
    // An empty ready string returns once started; otherwise it waits up to the default 20 s for a
    // status line containing it.
    return ready.isEmpty() || !waitForStderr(ready).isEmpty();
}

QString BridgeProcess::waitForStderr(const QString& text, int timeoutMs, qsizetype from)
{
    QElapsedTimer clock;
    clock.start();
    // Each pass appends new stderr and searches all of it from `from`, so a line already seen
    // matches again unless from is set, e.g. to stderrText().size(); it polls in steps of at most
    // 1 s and returns empty on timeout or once the process has ended without a match.
    for (;;) {
        m_stderr += QString::fromLocal8Bit(m_proc.readAllStandardError());
        const qsizetype at = m_stderr.indexOf(text, from);
        if (at >= 0) {
            // Returns the whole line holding the match, up to the end of the text when its newline
            // has not arrived yet.
            const qsizetype begin = m_stderr.lastIndexOf(QLatin1Char('\n'), at) + 1;
            const qsizetype end = m_stderr.indexOf(QLatin1Char('\n'), at);
            return m_stderr.mid(begin, end < 0 ? -1 : end - begin);
        }
        const int left = timeoutMs - int(clock.elapsed());
        if (left <= 0 || m_proc.state() == QProcess::NotRunning)
            return {};
        m_proc.waitForReadyRead(qMin(left, 1000));
    }
}

bool BridgeProcess::waitForExit(int timeoutMs)
{
    return m_proc.state() == QProcess::NotRunning || m_proc.waitForFinished(timeoutMs);
}

int BridgeProcess::terminate(int timeoutMs)
{
    // Once the process has ended, it returns the status it ended with, -1 for a crash, without
    // signalling.
    if (m_proc.state() == QProcess::NotRunning)
        return m_proc.exitStatus() == QProcess::NormalExit ? m_proc.exitCode() : -1;
    ::kill(pid_t(m_proc.processId()), SIGTERM);
    // On timeout it returns -1 and leaves the process running for the destructor to kill.
    if (!m_proc.waitForFinished(timeoutMs))
        return -1;
    // Collects the last stderr lines so stderrText holds everything written up to exit.
    m_stderr += QString::fromLocal8Bit(m_proc.readAllStandardError());
    return m_proc.exitStatus() == QProcess::NormalExit ? m_proc.exitCode() : -1;
}

} // namespace zq::test
