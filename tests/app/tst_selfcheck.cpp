// zevoqln --check against what a store really has: a host port, the card processor, lookup
// services that answer or refuse, and FTP servers with a right and a wrong password. Nothing
// may reach the host's line or be uploaded.
#include "support/BridgeProcess.h"
#include "support/FtpServerFixture.h"
#include "support/PtyPair.h"
#include "support/SystemUser.h"

#include <QDir>
#include <QTcpServer>
#include <QtTest>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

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
        FtpServerFixture::Options noData;
        noData.refusesData = true;
        FtpServerFixture refusingData(noData);
        QVERIFY2(good.start(), qPrintable(good.error()));
        QVERIFY2(wrongPassword.start(), qPrintable(wrongPassword.error()));
        QVERIFY2(refusingData.start(), qPrintable(refusingData.error()));
        QDir(good.home()).mkdir("in");
        QTcpServer ingram;
        QVERIFY(ingram.listen(QHostAddress::LocalHost));

        BridgeProcess machine; // its root only: no bridge runs
        QDir().mkpath(machine.driveC() + "/Icverify/ICWin420");
        const QString processorLog = machine.root() + "/processor.log";
        machine.writeIni(QString("[ports]\nCOM1=%1\n[hosts]\ningram=127.0.0.1:%2\npubtrackftp=%5\n[icverify]\n"
                                 "command=/usr/bin/python3 %3/tests/payments/fake_icverify.py %4\n")
                             .arg(host.slavePath())
                             .arg(ingram.serverPort())
                             .arg(qEnvironmentVariable("ZQ_SOURCE_DIR"), processorLog, refusingData.address()));
        machine.writeHive(QString("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ICVERIFY, Inc.\\ICVERIFY for Windows\\"
                                  "Preferences\\Mode Section]\n\"Training\"=\"OFF\"\n\n"
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEVO\\ZEVOQLN]\n\"VERSION\"=\"ABA\"\n"
                                  "\"BC_FTP\"=\"%1\"\n\"BC_LOGIN\"=\"till\"\n\"BC_PASSWORD\"=\"secret\"\n"
                                  "\"BC_DIRECTORY\"=\"/in\"\n"
                                  "\"PB_FTP\"=\"%2\"\n\"PB_LOGIN\"=\"till\"\n\"PB_PASSWORD\"=\"wrong\"\n"
                                  "\"PB_DIRECTORY\"=\"/\"\n\"AT_LOGIN\"=\"\"\n"
                                  "\"ST_LOGIN\"=\"till\"\n\"ST_PASSWORD\"=\"secret\"\n"
                                  "\"ST_DIRECTORY\"=\"/\"\n\"SAN\"=\"1234567\"\n")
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
        // Logging in is not enough: the folder is listed over a data connection.
        QCOMPARE(line("ST"), "ST FAIL " + refusingData.address() + ": 425 Unable to build data connection: Operation not permitted");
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

    // A device counts as in place when the running bridge holds it, by whatever name it is
    // given, and is then not opened beside the bridge; any other device is opened, or fails
    // naming it, bridge or not; and only a live bridge counts.
    void portOfTheRunningBridge()
    {
        PtyPair held;
        PtyPair other;
        BridgeProcess bridge;
        bridge.writeIni(QString("[ports]\nCOM1=%1\n").arg(held.slavePath()));
        QVERIFY(bridge.start({}));
        const qint64 pid = bridge.process().processId();
        const QString link = bridge.root() + "/host-line";
        QVERIFY(QFile::link(held.slavePath(), link));
        const QString missing = bridge.root() + "/no-such-tty";
        const QString inUse = QString("ok (%1 in use by the bridge running as process %2)");
        const QList<std::pair<QStringList, QString>> cases{
            {{}, "PORT " + inUse.arg(held.slavePath()).arg(pid)}, // the stored COM1
            {{"--port", link}, "PORT " + inUse.arg(link).arg(pid)},
            // A device the bridge does not hold is not where it serves the host, even though
            // this user can open it.
            {{"--port", other.slavePath()},
             QString("PORT FAIL %1: the bridge running as process %2 has not opened it").arg(other.slavePath()).arg(pid)},
            {{"--port", missing},
             QString("PORT FAIL %1: the bridge running as process %2 has not opened it; this user cannot open it either: ")
                 .arg(missing)
                 .arg(pid)},
        };
        for (const auto& [args, first] : cases) {
            const Run run = zevoqln(QStringList{"--root", bridge.root(), "--check"} + args);
            QVERIFY2(run.lines.value(0).startsWith(first), qPrintable(args.join(' ') + ": " + run.lines.join('\n')));
        }

        // A user who may not look at the bridge's open files cannot tell its device: it is
        // opened, and the failure says that the bridge may hold it.
        if (::geteuid() == 0) {
            SystemUser user;
            QVERIFY(user.made());
            // It may read the settings (the bridge made the hive its own at start).
            QCOMPARE(::chmod(QFile::encodeName(bridge.root()).constData(), 0755), 0);
            QCOMPARE(::chmod(QFile::encodeName(bridge.root() + "/system.reg").constData(), 0644), 0);
            QProcess check;
            check.start("setpriv", user.runAs(BridgeProcess::binary())
                                       + QStringList{"--root", bridge.root(), "--check", "--port", held.slavePath()});
            QVERIFY(check.waitForFinished(60000));
            QCOMPARE(check.exitCode(), 1);
            const QString said =
                QString::fromLatin1(check.readAllStandardOutput() + check.readAllStandardError()).section('\n', 0, 0);
            const QString unseen =
                QString("(whether the bridge running as process %1 holds it cannot be seen by this user)").arg(pid);
            QVERIFY2(said.startsWith("PORT FAIL " + held.slavePath() + ": ") && said.endsWith(unseen), qPrintable(said));
        }

        // None of it touched the bridge's line.
        held.write("FT BC\n");
        QCOMPARE(held.readUntil("\r\n"), QByteArray("983\tCommand Missing Parameters\r\n"));
        QCOMPARE(bridge.terminate(), 0);

        // A lock file whose process holds no lock (here: this test's own) is no bridge: the
        // port is opened.
        QFile stale(bridge.root() + "/zevoqln.lock");
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write(QByteArray::number(QCoreApplication::applicationPid()) + "\nzevoqln\n\n");
        stale.close();
        const Run opened = zevoqln({"--root", bridge.root(), "--check", "--port", held.slavePath()});
        QCOMPARE(opened.lines.value(0), QString("PORT ok (%1 at 9600,n,8,1)").arg(held.slavePath()));
    }

    // The service's bridge runs as its own account, which may not open the device; --check
    // run as root acts as that account on its machine root, and says that the bridge has not
    // opened it and that the account cannot open it either.
    void portTheServiceCannotOpen()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to make an account");
        SystemUser service;
        QVERIFY(service.made());
        const auto [uid, gid] = service.ids();
        PtyPair host;
        QCOMPARE(::chmod(QFile::encodeName(host.slavePath()).constData(), 0600), 0);
        BridgeProcess bridge;
        bridge.writeIni(QString("[ports]\nCOM1=%1\n").arg(host.slavePath()));
        QCOMPARE(::chown(QFile::encodeName(bridge.root()).constData(), uid, gid), 0);
        bridge.runAs(service.name());
        QVERIFY(bridge.start({}, "Permission denied"));
        const Run run = zevoqln({"--root", bridge.root(), "--check"});
        QCOMPARE(run.status, 1);
        QCOMPARE(run.lines.value(0), QString("PORT FAIL %1: the bridge running as process %2 has not opened it; "
                                             "this user cannot open it either: Cannot open %1: Permission denied")
                                         .arg(host.slavePath())
                                         .arg(bridge.process().processId()));
        QCOMPARE(bridge.terminate(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSelfCheck)
#include "tst_selfcheck.moc"
