/*
 * Holds the helpers the server fixtures share for running real servers under a Qt event loop.
 * Waiting goes through PumpUntil, which keeps events running so QProcess state changes arrive
 * while a helper or server is awaited. A fixture picks freeLoopbackPort(), launches its server,
 * then calls waitUntilListening(). runTool runs setup commands such as chown, useradd, chpasswd
 * and openssl to completion, and stopServer ends the process at teardown.
 */
#include "support/ServerTools.h"

#include "base/PumpUntil.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <pwd.h>
#include <unistd.h>

namespace zq::test {

int freeLoopbackPort()
{
    QTcpServer probe;
    // Port 0 lets the system choose a free port. The probe closes when it goes out of scope, so
    // the port is free again but may be taken before the caller binds it.
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

bool waitUntilListening(const QProcess& server, int port, int boundMs)
{
    QElapsedTimer clock;
    clock.start();
    while (server.state() != QProcess::NotRunning && clock.elapsed() < boundMs) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(port));
        // Each probe waits up to 1 s to connect, so a boundMs of 20000 allows roughly ten to
        // twenty tries, ending early if the server exits.
        if (probe.waitForConnected(1000))
            return true;
        // Refused at once: give it a moment.
        zq::PumpUntil([&] { return server.state() == QProcess::NotRunning; }, 100);
    }
    return false;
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
    // The input is written and the channel closed before waiting, so tools that read stdin, such
    // as chpasswd, see end of file.
    process.write(input);
    process.closeWriteChannel();
    if (!zq::PumpUntil([&] { return process.state() == QProcess::NotRunning; }, 60000)) {
        process.kill();
        process.waitForFinished(5000);
        *error = program + QStringLiteral(" did not end within 60 s");
        return false;
    }
    // A crash and a nonzero exit code both count as failure; the merged output goes into *error to
    // explain it.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QStringLiteral(" failed: ")
            + QString::fromLocal8Bit(process.readAll());
        return false;
    }
    return true;
}

QString VirtualUser::passwordHash()
{
    return QStringLiteral("$6$ZqVirtual$Oe.zvWaXNNjylND8u3ch0tpP0HsfnhRYGcuA9XxVt3eQftOQf3p3t85XREc4LbJXBe2rqyxbaOKNXsLUr6jx31");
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

bool makeSelfSignedCertificate(const QString& keyFile, const QString& certFile, QString* error)
{
    return runTool(QStringLiteral("openssl"),
                   {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                    "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", keyFile, "-out", certFile},
                   error);
}

QString unpackedServer(const QString& name)
{
    return QStringLiteral("/var/cache/zevoqln-test-servers/") + name;
}

void stopServer(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    // After SIGKILL it waits up to 10 s more, and returns whether or not the process has ended.
    if (!zq::PumpUntil([&] { return process.state() == QProcess::NotRunning; }, 5000)) {
        process.kill();
        zq::PumpUntil([&] { return process.state() == QProcess::NotRunning; }, 10000);
    }
}

} // namespace zq::test
