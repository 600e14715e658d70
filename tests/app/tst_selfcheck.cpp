// zevoqln --check against what a store really has: a host port, the card processor, lookup
// services that answer or refuse, and FTP servers with a right and a wrong password. Nothing
// may reach the host's line or be uploaded.
#include "support/BridgeProcess.h"
#include "support/FtpServerFixture.h"
#include "support/PtyPair.h"

#include <QDir>
#include <QTcpServer>
#include <QtTest>

#include <poll.h>

using namespace zq::test;

namespace {
// Runs zevoqln with the arguments; the event loop keeps running meanwhile, so that servers
// of this process answer.
struct Run {
    int status = -1;
    QStringList lines;
};
Run zevoqln(const QStringList& args)
{
    QProcess proc;
    proc.start(BridgeProcess::binary(), args);
    Run run;
    QDeadlineTimer bound(60000);
    while (proc.state() != QProcess::NotRunning && !bound.hasExpired())
        QTest::qWait(20); // keeps this process's servers answering
    if (proc.state() != QProcess::NotRunning || proc.exitStatus() != QProcess::NormalExit)
        return run;
    run.status = proc.exitCode();
    run.lines = QString::fromLatin1(proc.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    return run;
}
} // namespace

class TestSelfCheck : public QObject {
    Q_OBJECT
private slots:
    void checksWhatTheSettingsNameAndTouchesNothing()
    {
        PtyPair host;
        FtpServerFixture good;
        FtpServerFixture wrongPassword;
        QVERIFY2(good.start(), qPrintable(good.error()));
        QVERIFY2(wrongPassword.start(), qPrintable(wrongPassword.error()));
        QDir(good.home()).mkdir("in");
        QTcpServer ingram;
        QVERIFY(ingram.listen(QHostAddress::LocalHost));

        BridgeProcess machine; // its root only: no bridge runs
        QDir().mkpath(machine.driveC() + "/Icverify/ICWin420");
        const QString processorLog = machine.root() + "/processor.log";
        machine.writeIni(QString("[ports]\nCOM1=%1\n[hosts]\ningram=127.0.0.1:%2\n[icverify]\n"
                                 "command=/usr/bin/python3 %3/tests/payments/fake_icverify.py %4\n")
                             .arg(host.slavePath())
                             .arg(ingram.serverPort())
                             .arg(qEnvironmentVariable("ZQ_SOURCE_DIR"), processorLog));
        machine.writeHive(QString("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ICVERIFY, Inc.\\ICVERIFY for Windows\\"
                                  "Preferences\\Mode Section]\n\"Training\"=\"OFF\"\n\n"
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEVO\\ZEVOQLN]\n\"VERSION\"=\"ABA\"\n"
                                  "\"BC_FTP\"=\"%1\"\n\"BC_LOGIN\"=\"till\"\n\"BC_PASSWORD\"=\"secret\"\n"
                                  "\"BC_DIRECTORY\"=\"/in\"\n"
                                  "\"PB_FTP\"=\"%2\"\n\"PB_LOGIN\"=\"till\"\n\"PB_PASSWORD\"=\"wrong\"\n"
                                  "\"PB_DIRECTORY\"=\"/\"\n\"AT_LOGIN\"=\"\"\n")
                              .arg(good.address(), wrongPassword.address()));
        const QByteArray hiveBefore = [&] {
            QFile f(machine.root() + "/system.reg");
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();

        const Run run = zevoqln({"--root", machine.root(), "--check"});
        QCOMPARE(run.status, 1); // the wrong password fails
        const auto line = [&](const QString& name) {
            for (const QString& l : run.lines)
                if (l.section(' ', 0, 0) == name)
                    return l;
            return QString();
        };
        QCOMPARE(run.lines.first().section(' ', 0, 0), QString("PORT"));
        QCOMPARE(line("PORT"), QString("PORT ok (%1 at 9600,n,8,1)").arg(host.slavePath()));
        QCOMPARE(line("CARD"), QString("CARD ok"));
        QCOMPARE(line("INGRAM"), QString("INGRAM ok"));
        QVERIFY2(line("SALESDATA").startsWith("SALESDATA FAIL 127.0.0.1:"), qPrintable(line("SALESDATA")));
        QCOMPARE(line("APPALACHIAN"), QString("APPALACHIAN not configured")); // not a CBA store
        QCOMPARE(line("BC"), QString("BC ok"));
        QVERIFY2(line("TP").startsWith("TP FAIL " + wrongPassword.address() + ": 530"), qPrintable(line("TP")));
        // Every failure names the host and port it tried.
        const QRegularExpression named("^\\S+ FAIL \\S+:\\d+: ");
        for (const QString& l : run.lines)
            QVERIFY2(!l.contains(" FAIL ") || named.match(l).hasMatch(), qPrintable(l));
        QCOMPARE(line("AT"), QString("AT not configured"));

        // Nothing went to the host (the check has ended: whatever it wrote would be waiting
        // at the host's end now), nothing was uploaded, the hive is as it was.
        pollfd waiting{host.masterFd(), POLLIN, 0};
        QCOMPARE(::poll(&waiting, 1, 0), 0);
        QCOMPARE(QDir(good.home() + "/in").entryList(QDir::Files), QStringList());
        QFile hive(machine.root() + "/system.reg");
        QVERIFY(hive.open(QIODevice::ReadOnly));
        QCOMPARE(hive.readAll(), hiveBefore);
    }

    // A port held by the running bridge counts as in place; only a live bridge does.
    void portOfTheRunningBridge()
    {
        PtyPair host;
        BridgeProcess bridge;
        QVERIFY(bridge.start({"--port", host.slavePath()}));
        const Run run = zevoqln({"--root", bridge.root(), "--check"});
        QVERIFY2(run.lines.value(0).startsWith("PORT ok (in use by the bridge running as process "),
                 qPrintable(run.lines.join('\n')));
        QCOMPARE(bridge.terminate(), 0);

        // A lock file whose process holds no lock (here: this test's own) is no bridge: the
        // port is opened, and a failure names the device.
        QFile stale(bridge.root() + "/zevoqln.lock");
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write(QByteArray::number(QCoreApplication::applicationPid()) + "\nzevoqln\n\n");
        stale.close();
        const Run opened = zevoqln({"--root", bridge.root(), "--check", "--port", host.slavePath()});
        QCOMPARE(opened.lines.value(0), QString("PORT ok (%1 at 9600,n,8,1)").arg(host.slavePath()));
        const Run missing = zevoqln({"--root", bridge.root(), "--check", "--port", bridge.root() + "/no-such-tty"});
        QVERIFY2(missing.lines.value(0).startsWith("PORT FAIL " + bridge.root() + "/no-such-tty: "),
                 qPrintable(missing.lines.join('\n')));
        QCOMPARE(missing.status, 1);
    }
};

QTEST_GUILESS_MAIN(TestSelfCheck)
#include "tst_selfcheck.moc"
