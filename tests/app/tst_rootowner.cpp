// Root's tools and a bridge started by root on a machine root that the service's account
// owns: they act as that account, so nothing it planted there (a card processor command, a
// link where a file is expected) runs or writes as root.
#include "support/BridgeProcess.h"
#include "support/PtyPair.h"
#include "support/SystemUser.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace zq::test;

namespace {

mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A machine root the service's account owns (0750, as the package makes it), and a folder of
// root's alone holding a file that nothing of the bridge's may touch.
struct ServiceRoot {
    SystemUser service;
    BridgeProcess machine;
    QTemporaryDir rootOnly;
    QString secret;
    QByteArray secretText;

    // secretText: what root's file holds (a hive, for one that would be read as such).
    bool make(const QByteArray& text = "ROOT'S OWN\n")
    {
        if (!service.made() || !rootOnly.isValid())
            return false;
        secret = rootOnly.filePath("secret");
        secretText = text;
        if (!writeFile(secret, text) || ::chmod(QFile::encodeName(secret).constData(), 0600) != 0)
            return false;
        return QDir().mkpath(machine.driveC());
    }
    // Hands the whole root to the service's account, as the package does.
    bool handOver()
    {
        const auto [uid, gid] = service.ids();
        QProcess chown;
        chown.start("chown", {"-R", "-h", QString("%1:%2").arg(uid).arg(gid), machine.root()});
        return chown.waitForFinished(10000) && chown.exitCode() == 0
            && ::chmod(QFile::encodeName(machine.root()).constData(), 0750) == 0;
    }
    bool secretUntouched() const { return readFile(secret) == secretText && modeOf(secret) == 0600; }
};

} // namespace

class TestRootOwner : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to make an account");
    }

    // --check runs the card processor that platform.ini names, and writes its file into
    // [metrics] dir, which the service may write: as the account, never as root.
    void checkActsAsTheOwner()
    {
        ServiceRoot r;
        QVERIFY(r.make());
        QTemporaryDir metrics;
        const QString marks = r.machine.root() + "/marks";
        QDir().mkpath(r.machine.driveC() + "/Icverify/ICWin420");
        r.machine.writeIni(QString("[icverify]\ncommand=/bin/sh -c \"id -u >> %1; exec /usr/bin/python3 "
                                   "%2/tests/payments/fake_icverify.py %3/processor.log\"\n[metrics]\ndir=%4\n")
                               .arg(marks, qEnvironmentVariable("ZQ_SOURCE_DIR"), r.machine.root(), metrics.path()));
        r.machine.writeHive("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ICVERIFY, Inc.\\ICVERIFY for Windows\\"
                            "Preferences\\Mode Section]\n\"Training\"=\"OFF\"\n");
        QVERIFY(r.handOver());
        // The service's account may write the metrics folder, and plants a link there.
        const auto [uid, gid] = r.service.ids();
        QCOMPARE(::chown(QFile::encodeName(metrics.path()).constData(), uid, gid), 0);
        QVERIFY(QFile::link(r.secret, metrics.filePath("zevoqln_check.prom")));

        const ToolRun run = RunTool({"--root", r.machine.root(), "--check"});
        QVERIFY2(run.out.contains("CARD ok"), run.out.constData());
        QCOMPARE(readFile(marks), QByteArray::number(uid) + "\n");
        QVERIFY(r.secretUntouched());
        QVERIFY(!QFileInfo(metrics.filePath("zevoqln_check.prom")).isSymLink());
        QVERIFY2(run.err.contains(QString("zevoqln: the machine root %1 belongs to %2: acting as %2\n")
                                      .arg(r.machine.root(), r.service.name())
                                      .toUtf8()),
                 run.err.constData());
    }

    // --set on a hive that is a link to a hive of root's own: it stays as it was, and the
    // message gives root no command that would hand it over.
    void setDoesNotWriteThroughAPlantedHive()
    {
        ServiceRoot r;
        QVERIFY(r.make("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ROOT]\r\n\"A\"=\"1\"\r\n"));
        r.machine.writeIni();
        QVERIFY(r.handOver());
        QVERIFY(QFile::link(r.secret, r.machine.root() + "/system.reg"));
        const ToolRun run = RunTool({"--root", r.machine.root(), "--set", "SAN=1"});
        QVERIFY(r.secretUntouched());
        QCOMPARE(run.status, 1);
        // Said as a link to remove, never with a command that would follow it.
        QVERIFY2(run.err.contains("cannot be read (Permission denied): it is a link to a file this user may not read; "
                                  "remove the link"),
                 run.err.constData());
        QVERIFY2(!run.err.contains("chown"), run.err.constData());
    }

    // A bridge started by root: the activity log that is a link, and a note of a file set
    // aside that names root's file, touch nothing of root's.
    void bridgeActsAsTheOwner()
    {
        ServiceRoot r;
        QVERIFY(r.make());
        PtyPair host;
        QCOMPARE(::chmod(QFile::encodeName(host.slavePath()).constData(), 0666), 0);
        r.machine.writeIni();
        const QString aside = r.rootOnly.filePath(".secret.zevoqln-kept");
        QVERIFY(writeFile(aside, "PAYLOAD"));
        QVERIFY(writeFile(r.machine.root() + "/zevoqln.kept", (r.secret + '\n' + aside + '\n').toUtf8()));
        QVERIFY(QFile::link(r.secret, r.machine.driveC() + "/zevoqln.log"));
        QVERIFY(r.handOver());

        QVERIFY2(r.machine.start({"--port", host.slavePath()}), qPrintable(r.machine.stderrText()));
        host.write("FT AT\n");
        QCOMPARE(host.readUntil("\r\n"), QByteArray("983\tCommand Missing Parameters\r\n"));
        QCOMPARE(r.machine.terminate(), 0);
        QVERIFY(r.secretUntouched());
        QCOMPARE(readFile(aside), QByteArray("PAYLOAD"));
        QVERIFY2(r.machine.stderrText().contains("acting as " + r.service.name()), qPrintable(r.machine.stderrText()));
    }
};

QTEST_GUILESS_MAIN(TestRootOwner)
#include "tst_rootowner.moc"
