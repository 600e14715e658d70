// The card processor on Linux: a program from platform.ini [icverify] command, talked to over
// pipes. Each Process() writes the request and a line feed to its stdin and takes the next
// stdout line as the answer; its stderr lines are progress text.
#include "platform/CardProcessor.h"

#include "base/PlatformIni.h"
#include "base/PumpUntil.h"
#include "platform/Console.h"

#include <QCoreApplication>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace zq {

namespace {

constexpr int kDefaultTimeoutSeconds = 120;
constexpr int kStartBoundMs = 10000;
// How long a released processor may take to end once its stdin is closed.
constexpr int kEndGraceMs = 2000;

int timeoutMs(const PlatformIni& ini)
{
    bool ok = false;
    const double seconds = ini.value(QStringLiteral("icverify"), QStringLiteral("timeout")).toDouble(&ok);
    return int((ok && seconds > 0 ? seconds : kDefaultTimeoutSeconds) * 1000);
}

// A processor program, the leader of a process group of its own: whatever it starts (the
// program behind a wrapper script) is ended with it and never outlives the bridge.
class ProcessorProcess : public QProcess {
public:
    ProcessorProcess()
    {
        setChildProcessModifier([] { ::setpgid(0, 0); });
    }
    // Once started: the group to end. Its id stays valid while any member lives.
    void noteGroup() { m_group = pid_t(processId()); }
    // Kills what is left of the group: all of it, or what the program left running.
    void killGroup()
    {
        if (m_group > 0)
            ::kill(-m_group, SIGKILL);
        else
            kill();
    }

private:
    pid_t m_group = 0;
};

// Every processor program started and not yet ended. The program's exit gives them their
// grace period (the event loop no longer runs then) instead of leaving Qt to kill them, or,
// at an immediate exit, leaving them orphaned.
QList<QPointer<ProcessorProcess>>& started()
{
    static QList<QPointer<ProcessorProcess>> processes;
    return processes;
}

void endProcessorsAtExit()
{
    QDeadlineTimer grace(kEndGraceMs);
    for (const QPointer<ProcessorProcess>& proc : std::as_const(started())) {
        if (!proc || proc->state() == QProcess::NotRunning)
            continue;
        proc->closeWriteChannel();
        const bool ended = proc->waitForFinished(int(grace.remainingTime()));
        proc->killGroup();
        if (!ended)
            proc->waitForFinished(kEndGraceMs);
    }
    started().clear();
}

void track(ProcessorProcess* proc)
{
    static const bool exitHookAdded = (qAddPostRoutine(endProcessorsAtExit), true);
    Q_UNUSED(exitHookAdded);
    started().removeAll(nullptr);
    started().append(proc);
}

// Lets a processor program end on its own time: stdin closed, killed if it lingers past the
// grace period (at once when it has misbehaved), reaped by the event loop.
void release(ProcessorProcess* proc, bool killNow = false)
{
    proc->disconnect();
    if (proc->state() == QProcess::NotRunning) {
        proc->killGroup();
        proc->deleteLater();
        return;
    }
    proc->setParent(QCoreApplication::instance());
    QObject::connect(proc, &QProcess::finished, proc, [proc] {
        proc->killGroup();
        proc->deleteLater();
    });
    proc->closeWriteChannel();
    if (killNow)
        proc->killGroup();
    else
        QTimer::singleShot(kEndGraceMs, proc, [proc] { proc->killGroup(); });
}

class CardProcessorProgram final : public CardProcessor {
public:
    CardProcessorProgram(ProcessorProcess* proc, int timeoutMs) : m_proc(proc), m_timeoutMs(timeoutMs)
    {
        connect(m_proc, &QProcess::readyReadStandardOutput, this,
                [this] { m_out += m_proc->readAllStandardOutput(); });
        connect(m_proc, &QProcess::readyReadStandardError, this, [this] { takeProgress(); });
        connect(m_proc, &QProcess::finished, this, &CardProcessorProgram::programEnded);
        connect(m_proc, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
            if (e == QProcess::WriteError)
                m_writeFailed = true;
            else if (e == QProcess::Crashed)
                m_ended = true;
        });
    }

    ~CardProcessorProgram() override
    {
        if (m_proc)
            release(m_proc);
    }

    // The program has no window to notify; it always reports progress on stderr.
    void setNotifierType(qint16) override {}
    void attachNotifier() override { m_notify = true; }
    void setRequestString(const QString& request) override { m_request = request; }
    QString answerString() const override { return m_answer; }

    bool isRunning() const override
    {
        return m_proc && !m_ended && !m_givenUp && m_proc->state() == QProcess::Running;
    }
    int callTimeoutMs() const override { return m_timeoutMs; }

    bool Process(QDeadlineTimer deadline) override
    {
        if (!isRunning())
            return fail(QStringLiteral("the card processor program is not running"));
        if (deadline.hasExpired()) {
            PrintStatus(QStringLiteral("no time left to send the card processor a request"));
            return false;
        }
        // Output left from before this request answers nothing: an answer belongs to the
        // request written just before it.
        m_out.clear();
        m_proc->readAllStandardOutput();
        if (m_proc->write(m_request.toLatin1() + '\n') < 0)
            return fail(QStringLiteral("cannot write to the card processor program"));
        const int bound = int(std::min<qint64>(m_timeoutMs, deadline.remainingTime() < 0 ? m_timeoutMs
                                                                                          : deadline.remainingTime()));
        m_inCall = true;
        PumpUntil([this] { return m_out.contains('\n') || m_ended || m_writeFailed; }, bound);
        m_inCall = false;
        m_out += m_proc->readAllStandardOutput();
        const qsizetype end = m_out.indexOf('\n');
        if (end < 0) {
            if (m_ended)
                return fail(QStringLiteral("the card processor program ended without an answer"));
            if (m_writeFailed)
                return fail(QStringLiteral("the card processor program stopped reading (broken pipe)"));
            // Still running, but its late answer could never be told from the answer to a
            // later request: the program is given up, as one that ended.
            PrintStatus(QStringLiteral("no answer from the card processor program within %1 s: it is given up")
                            .arg(bound / 1000.0));
            m_givenUp = true;
            return false;
        }
        QByteArray line = m_out.left(end);
        m_out.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        m_answer = QString::fromLatin1(line);
        if (m_ended) // it answered, then ended
            letGo();
        return true;
    }

private:
    // An end during a call is that call's business (its failure, or, after its answer, told
    // when the call returns); between calls the program is let go at once and the owner told.
    void programEnded(int exitCode, QProcess::ExitStatus status)
    {
        m_ended = true;
        m_endedHow = status == QProcess::CrashExit
            ? QStringLiteral("the card processor program was ended by signal %1").arg(exitCode)
            : QStringLiteral("the card processor program exited with status %1").arg(exitCode);
        if (!m_inCall)
            letGo();
    }

    // Releases a program that has ended (and what it left running in its group) and tells
    // the owner, once.
    void letGo()
    {
        if (!m_proc)
            return;
        release(m_proc);
        m_proc = nullptr;
        emit ended(m_endedHow);
    }

    void takeProgress()
    {
        m_err += m_proc->readAllStandardError();
        for (qsizetype end = m_err.indexOf('\n'); end >= 0; end = m_err.indexOf('\n')) {
            QByteArray line = m_err.left(end);
            m_err.remove(0, end + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            if (m_notify)
                emit progressText(QString::fromLatin1(line));
        }
    }

    // A failed call leaves no processor behind: a late answer must never be taken as the
    // answer to a later request.
    bool fail(const QString& why)
    {
        PrintStatus(why);
        if (m_proc) {
            release(m_proc, true);
            m_proc = nullptr;
        }
        return false;
    }

    ProcessorProcess* m_proc;
    const int m_timeoutMs;
    QString m_request;
    QString m_answer;
    QByteArray m_out;
    QByteArray m_err;
    bool m_notify = false;
    bool m_inCall = false;
    bool m_ended = false;
    QString m_endedHow;
    bool m_givenUp = false; // it owes an answer
    bool m_writeFailed = false;
};

} // namespace

std::unique_ptr<CardProcessor> CardProcessor::create(const PlatformIni& ini)
{
    const QString command = ini.value(QStringLiteral("icverify"), QStringLiteral("command")).trimmed();
    QStringList args = QProcess::splitCommand(command);
    if (args.isEmpty()) {
        PrintStatus(QStringLiteral("no card processor: platform.ini has no [icverify] command"));
        return nullptr;
    }
    auto* proc = new ProcessorProcess;
    proc->setProgram(args.takeFirst());
    proc->setArguments(args);
    bool failed = false;
    const auto watch = QObject::connect(proc, &QProcess::errorOccurred, proc, [&failed](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            failed = true;
    });
    track(proc);
    proc->start();
    PumpUntil([&] { return failed || proc->state() == QProcess::Running; }, kStartBoundMs);
    QObject::disconnect(watch);
    if (proc->state() != QProcess::Running) {
        PrintStatus(QStringLiteral("no card processor: cannot start \"%1\": %2").arg(command, proc->errorString()));
        release(proc);
        return nullptr;
    }
    proc->noteGroup();
    return std::make_unique<CardProcessorProgram>(proc, timeoutMs(ini));
}

void CardProcessor::endAllAtExit()
{
    endProcessorsAtExit();
}

} // namespace zq
