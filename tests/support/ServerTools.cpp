#include "support/ServerTools.h"

#include "base/PumpUntil.h"

#include <QProcess>
#include <QTcpServer>
#include <pwd.h>
#include <unistd.h>

namespace zq::test {

int freeLoopbackPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

bool runTool(const QString& program, const QStringList& args, QString* error, const QByteArray& input)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForStarted(10000)) {
        *error = program + QStringLiteral(" did not start: ") + process.errorString();
        return false;
    }
    process.write(input);
    process.closeWriteChannel();
    if (!zq::PumpUntil([&] { return process.state() == QProcess::NotRunning; }, 60000)) {
        process.kill();
        process.waitForFinished(5000);
        *error = program + QStringLiteral(" did not end within 60 s");
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QStringLiteral(" failed: ")
            + QString::fromLocal8Bit(process.readAll());
        return false;
    }
    return true;
}

bool TestAccount::ensure(QString* error)
{
    if (geteuid() != 0) {
        *error = QStringLiteral("the vsftpd and sshd tests run as root: they log in the local account ") + user();
        return false;
    }
    // Another test may create the account at the same moment: only its existence counts.
    if (!getpwnam(qPrintable(user())))
        runTool(QStringLiteral("useradd"), {QStringLiteral("-M"), QStringLiteral("-d"), QStringLiteral("/"),
                                            QStringLiteral("-s"), QStringLiteral("/bin/sh"), user()}, error);
    if (!getpwnam(qPrintable(user())))
        return false;
    return runTool(QStringLiteral("chpasswd"), {}, error, (user() + QLatin1Char(':') + password() + QLatin1Char('\n')).toUtf8());
}

void stopServer(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!zq::PumpUntil([&] { return process.state() == QProcess::NotRunning; }, 5000)) {
        process.kill();
        zq::PumpUntil([&] { return process.state() == QProcess::NotRunning; }, 10000);
    }
}

} // namespace zq::test
