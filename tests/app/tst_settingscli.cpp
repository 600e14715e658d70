// The settings without a window: --settings lists them, --set checks and stores them, and a
// bridge running on the same root reloads them (SIGHUP) as Apply does, reopening the host
// link only when its port or speed changed.
#include "support/BridgeProcess.h"
#include "support/PtyPair.h"

#include <QFile>
#include <QtTest>

using namespace zq::test;

namespace {
struct Run {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

Run zevoqln(const QString& root, const QStringList& args)
{
    QProcess proc;
    proc.start(BridgeProcess::binary(), QStringList{"--root", root} + args);
    Run run;
    if (!proc.waitForFinished(30000)) {
        proc.kill();
        proc.waitForFinished();
        return run;
    }
    run.status = proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
    run.out = proc.readAllStandardOutput();
    run.err = proc.readAllStandardError();
    return run;
}
} // namespace

class TestSettingsCli : public QObject {
    Q_OBJECT
private slots:
    void listingWritesNothing()
    {
        QTemporaryDir root;
        const Run run = zevoqln(root.path(), {"--settings"});
        QCOMPARE(run.status, 0);
        const QList<QByteArray> lines = run.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 35);
        QCOMPARE(lines.first(), "SYM_DFA=ftp.bookscan.example");
        QVERIFY(lines.contains("SYM_DFP=********"));
        QVERIFY(lines.contains("ST_PASSWORD=********")); // a default password is hidden too
        QCOMPARE(lines.last(), "CG=0");
        QVERIFY(!QFile::exists(root.path() + "/system.reg"));
    }

    void badChangesChangeNothing_data()
    {
        QTest::addColumn<QString>("assignment");
        QTest::addColumn<QByteArray>("said");
        QTest::newRow("unknown name") << "NOPE=1" << QByteArray("unknown setting \"NOPE\"");
        QTest::newRow("port zero") << "COMPORT=0" << QByteArray("COMPORT \"0\" is not a port number");
        QTest::newRow("port name") << "COMPORT=COMX" << QByteArray("COMPORT \"COMX\" is not a port number");
        QTest::newRow("port too high") << "COMPORT=256" << QByteArray("COMPORT \"256\" is not a port number");
        QTest::newRow("speed") << "BAUD=fast" << QByteArray("BAUD \"fast\" is not a speed");
        QTest::newRow("check box") << "CG=2" << QByteArray("CG is \"0\" or \"1\"");
        QTest::newRow("line break") << "AT_PASSWORD=a\r\nMKD x" << QByteArray("AT_PASSWORD may not hold control");
        QTest::newRow("no equals sign") << "SAN" << QByteArray("\"SAN\" is not NAME=VALUE");
    }
    void badChangesChangeNothing()
    {
        QFETCH(QString, assignment);
        QFETCH(QByteArray, said);
        QTemporaryDir root;
        QVERIFY(zevoqln(root.path(), {"--set", "SAN=1"}).status == 0);
        const QByteArray hive = [&] {
            QFile f(root.path() + "/system.reg");
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        // A good change given with a bad one is not stored either.
        const Run run = zevoqln(root.path(), {"--set", "SAN=2", "--set", assignment});
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.startsWith("zevoqln: " + said) && run.err.count('\n') == 1, run.err.constData());
        QFile f(root.path() + "/system.reg");
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), hive);
    }

    void goodChangesAreStored()
    {
        QTemporaryDir root;
        const Run run = zevoqln(root.path(), {"--set", "comport=COM3", "--set=BAUD=19200", "--set", "AT_PASSWORD=s3cret",
                                              "--settings"});
        QCOMPARE(run.status, 0);
        QVERIFY(run.out.contains("\nCOMPORT=3\n"));
        QVERIFY(run.out.contains("\nBAUD=19200\n"));
        QVERIFY(run.out.contains("\nAT_PASSWORD=********\n"));
        QVERIFY(!run.out.contains("s3cret"));
    }

    // A running bridge on COM1; each --set makes it reload. The link is reopened only for
    // a new speed or port, and requests are answered on the line it then uses.
    void runningBridgeReloads()
    {
        PtyPair com1;
        PtyPair com2;
        BridgeProcess bridge;
        bridge.writeIni(QString("[ports]\nCOM1=%1\nCOM2=%2\n").arg(com1.slavePath(), com2.slavePath()));
        QVERIFY(bridge.start({}));
        // Stores one setting and waits for the reload; true when both happened.
        qsizetype from = 0;
        const auto set = [&](const QString& assignment) {
            from = bridge.stderrText().size();
            return zevoqln(bridge.root(), {"--set", assignment}).status == 0
                && !bridge.waitForStderr("settings reloaded", 20000, from).isEmpty();
        };

        QVERIFY(set("SAN=555"));
        QVERIFY(!bridge.stderrText().mid(from).contains("closed"));
        com1.write("FT BC\n");
        QCOMPARE(com1.readUntil("\r\n"), QByteArray("983\tCommand Missing Parameters\r\n"));

        QVERIFY(set("BAUD=19200"));
        QVERIFY(bridge.stderrText().mid(from).contains(
            QString("host link open on %1 (19200,n,8,1)").arg(com1.slavePath())));
        com1.write("FT BC\n");
        QCOMPARE(com1.readUntil("\r\n"), QByteArray("983\tCommand Missing Parameters\r\n"));

        QVERIFY(set("COMPORT=2"));
        QVERIFY(bridge.stderrText().mid(from).contains(QString("host link open on %1").arg(com2.slavePath())));
        com2.write("FT BC\n");
        QCOMPARE(com2.readUntil("\r\n"), QByteArray("983\tCommand Missing Parameters\r\n"));
        QCOMPARE(bridge.terminate(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSettingsCli)
#include "tst_settingscli.moc"
