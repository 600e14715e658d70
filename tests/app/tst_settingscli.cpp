// The settings without a window: --settings lists them, --set checks and stores them, and a
// bridge running on the same root reloads them (SIGHUP) as Apply does, reopening the host
// link only when its port or speed changed. Also as a till is set up: a machine root owned by
// the service's user with --set run as root, tools run at once, and a --set killed mid-way.
#include "support/BridgeProcess.h"
#include "support/PtyPair.h"
#include "support/SystemUser.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zq::test;

namespace {
using Run = ToolRun;

Run zevoqln(const QString& root, const QStringList& args)
{
    return RunTool(QStringList{"--root", root} + args, 30000);
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One "NAME=value" line of a --settings listing.
QByteArray listed(const QByteArray& listing, const QByteArray& name)
{
    for (const QByteArray& line : listing.split('\n'))
        if (line.startsWith(name + '='))
            return line.mid(name.size() + 1);
    return "(missing)";
}

struct stat statOf(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st;
}
// Another tool's hold on the hive's change lock: an flock on the machine root's folder.
class FolderLock {
public:
    explicit FolderLock(const QString& dir) : m_fd(::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~FolderLock() { ::close(m_fd); }
    bool take() { return ::flock(m_fd, LOCK_EX) == 0; }
    void release() { ::flock(m_fd, LOCK_UN); }

private:
    int m_fd;
};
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
        QCOMPARE(lines.size(), 36);
        QCOMPARE(lines.first(), "SYM_DFA=ftp.bookscan.example");
        QVERIFY(lines.contains("SYM_DFP=")); // no password set: nothing to hide
        QVERIFY(lines.contains("ST_PASSWORD=********")); // a default password is hidden
        QCOMPARE(lines.at(34), "CG=0");
        QCOMPARE(lines.last(), "ICVERIFY_MODE=absent");
        QCOMPARE(QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // A hive that cannot be parsed: --settings, --set and --check say so, exit 1 and leave the
    // machine root exactly as it was.
    void unparsableHiveIsReportedAndKept()
    {
        QTemporaryDir root;
        const QByteArray corrupt = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEVO\\ZEVOQLN]\r\n\"SAN\"=dword:zz\r\n";
        QFile f(root.path() + "/system.reg");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(corrupt);
        f.close();
        for (const QStringList& args : {QStringList{"--settings"}, QStringList{"--set", "SAN=1"}, QStringList{"--check"}}) {
            const Run run = zevoqln(root.path(), args);
            QCOMPARE(run.status, 1);
            QVERIFY2(run.err.startsWith("zevoqln: registry hive " + QFile::encodeName(root.path()) + "/system.reg cannot be parsed (line 4"),
                     run.err.constData());
            QCOMPARE(run.out, QByteArray());
            QCOMPARE(fileBytes(root.path() + "/system.reg"), corrupt);
            QCOMPARE(QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"system.reg"});
        }
    }

    // A machine root this user may not enter is not an empty one: --settings, --check and
    // --set say that its hive cannot be read, and why, and exit 1; none shows the defaults
    // as the stored settings.
    void unenterableRootIsNoEmptyHive()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to make an account");
        SystemUser user;
        QVERIFY(user.made());
        QTemporaryDir root;
        QCOMPARE(zevoqln(root.path(), {"--set", "SAN=77"}).status, 0);
        QCOMPARE(::chmod(QFile::encodeName(root.path()).constData(), 0700), 0);
        const QByteArray hive = fileBytes(root.path() + "/system.reg");
        const QByteArray unreadable = "zevoqln: registry hive " + QFile::encodeName(root.path())
            + "/system.reg cannot be read (Permission denied)";
        for (const QStringList& args : {QStringList{"--settings"}, QStringList{"--check"}, QStringList{"--set", "SAN=1"}}) {
            QProcess tool;
            tool.start("setpriv", user.runAs(BridgeProcess::binary()) + QStringList{"--root", root.path()} + args);
            QVERIFY(tool.waitForFinished(30000));
            QCOMPARE(tool.exitCode(), 1);
            QCOMPARE(tool.readAllStandardOutput(), QByteArray());
            QCOMPARE(tool.readAllStandardError(), unreadable + (args.first() == "--set" ? ": nothing changed\n" : "\n"));
        }
        QCOMPARE(fileBytes(root.path() + "/system.reg"), hive);
        QCOMPARE(listed(zevoqln(root.path(), {"--settings"}).out, "SAN"), QByteArray("77"));
    }

    // Only a hive path where nothing is is an empty hive. A link to nowhere (the hive on a
    // mount not up yet), a FIFO, a device or a file far too large is one that cannot be read:
    // --settings, --set and a bridge's start say so, exit 1 and leave it as it is.
    void hiveThatIsNoFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("dangling link") << "link" << QByteArray("No such file or directory");
        QTest::newRow("fifo") << "fifo" << QByteArray("not a regular file");
        QTest::newRow("device") << "device" << QByteArray("not a regular file");
        QTest::newRow("too large") << "large" << QByteArray("larger than 4 MB");
    }
    void hiveThatIsNoFile()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, reason);
        QTemporaryDir root;
        const QString hive = root.path() + "/system.reg";
        const QByteArray path = QFile::encodeName(hive);
        if (kind == "link") {
            QVERIFY(QFile::link(root.path() + "/mnt/system.reg", hive));
        } else if (kind == "fifo") {
            QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        } else if (kind == "device") {
            QVERIFY(QFile::link("/dev/zero", hive));
        } else {
            QFile f(hive);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(5 * 1024 * 1024));
        }
        struct stat before {};
        QCOMPARE(::lstat(path.constData(), &before), 0);
        const QByteArray said = "zevoqln: registry hive " + path + " cannot be read (" + reason + ")";
        const QList<std::pair<QStringList, QByteArray>> runs{{{"--settings"}, "\n"},
                                                               {{"--set", "SAN=1"}, ": nothing changed\n"},
                                                               {{"--headless", "--port", "pty"}, "\n"}};
        for (const auto& [args, end] : runs) {
            const Run run = zevoqln(root.path(), args);
            QCOMPARE(run.status, 1);
            QCOMPARE(run.out, QByteArray());
            QCOMPARE(run.err, said + end);
        }
        struct stat after {};
        QCOMPARE(::lstat(path.constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_size, before.st_size);
    }

    // A platform.ini that is no small regular file (a FIFO that would hold the read, a link
    // to /dev/zero that never ends, one far too large) is passed over, and said: the tools end
    // as without it.
    void iniThatIsNoFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("link to /dev/zero") << "device";
        QTest::newRow("2 MB") << "large";
    }
    void iniThatIsNoFile()
    {
        QFETCH(QString, kind);
        QTemporaryDir root;
        const QString ini = root.path() + "/platform.ini";
        if (kind == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(ini).constData(), 0600), 0);
        } else if (kind == "device") {
            QVERIFY(QFile::link("/dev/zero", ini));
        } else {
            QFile f(ini);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(2 * 1024 * 1024));
        }
        const QByteArray said = "zevoqln: " + QFile::encodeName(ini) + " is not a regular file of at most 1048576 bytes: passed over\n";
        const Run set = zevoqln(root.path(), {"--set", "SAN=1"});
        QCOMPARE(set.status, 0);
        QVERIFY2(set.err.startsWith(said), set.err.constData());
        const Run list = zevoqln(root.path(), {"--settings"});
        QCOMPARE(list.status, 0);
        QCOMPARE(listed(list.out, "SAN"), QByteArray("1"));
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
        QTest::newRow("speed not offered") << "BAUD=12345" << QByteArray("BAUD \"12345\" is not a speed: 9600, 19200");
        QTest::newRow("check box") << "CG=2" << QByteArray("CG is \"0\" or \"1\"");
        QTest::newRow("line break") << "AT_PASSWORD=a\r\nMKD x" << QByteArray("AT_PASSWORD may not hold control");
        QTest::newRow("no equals sign") << "SAN" << QByteArray("\"SAN\" is not NAME=VALUE");
        QTest::newRow("host with blanks") << "IH_SITE=bad host name" << QByteArray("IH_SITE \"bad host name\" is not a host");
        QTest::newRow("host name") << "SYM_SA=hub!.example" << QByteArray("SYM_SA \"hub!.example\" is not a host");
        QTest::newRow("five numbers") << "G_IP=1.2.3.4.5" << QByteArray("G_IP \"1.2.3.4.5\" is not a host");
        QTest::newRow("numeric top label") << "IH_SITE=hub.example.42:8080" << QByteArray("IH_SITE \"hub.example.42:8080\" is not a host");
        QTest::newRow("host's port") << "G_IP=gx.example:99999" << QByteArray("G_IP \"gx.example:99999\" is not a host");
        QTest::newRow("url for a host") << "IH_SITE=http://hub.example" << QByteArray("IH_SITE \"http://hub.example\" is not a host");
        QTest::newRow("port text") << "G_PORT=abc" << QByteArray("G_PORT \"abc\" is not a port from 1 to 65535");
        QTest::newRow("port 0") << "G_PORT=0" << QByteArray("G_PORT \"0\" is not a port");
        QTest::newRow("port 65536") << "G_PORT=65536" << QByteArray("G_PORT \"65536\" is not a port");
        QTest::newRow("ftp scheme") << "AT_FTP=http://x" << QByteArray("AT_FTP \"http://x\" is not an FTP server");
        QTest::newRow("ftp port") << "BC_FTP=ftps://x.example:0" << QByteArray("BC_FTP \"ftps://x.example:0\" is not an FTP server");
        QTest::newRow("ftp path") << "PB_FTP=ftp://x.example/in" << QByteArray("PB_FTP \"ftp://x.example/in\" is not an FTP server");
        QTest::newRow("beyond ANSI") << QString::fromUtf8("BC_DIRECTORY=/\u20acuro/\u65e5\u672c")
                                     << QByteArray("BC_DIRECTORY cannot hold \"\xe2\x82\xac\": the settings store keeps ANSI text");
        QTest::newRow("C1 control") << QString::fromUtf8("SAN=1\u0085") << QByteArray("SAN may not hold control");
        QTest::newRow("card mode") << "ICVERIFY_MODE=on" << QByteArray("ICVERIFY_MODE is \"live\", \"training\" or \"absent\", not \"on\"");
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

    // Whitespace around a value, as a script quoting it carelessly gives it: dropped where it
    // can be no part of the value, refused around a password (never changed unseen); inside a
    // value it stays.
    void surroundingWhitespace_data()
    {
        QTest::addColumn<QString>("assignment");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("result"); // the hive's line, or the refusal
        QTest::newRow("host") << "IH_SITE= hub.example " << 0 << QByteArray("\"IH_SITE\"=\"hub.example\"");
        QTest::newRow("ftp address") << "AT_FTP=ftps://at.example:990 " << 0 << QByteArray("\"AT_FTP\"=\"ftps://at.example:990\"");
        QTest::newRow("speed") << "BAUD=19200 " << 0 << QByteArray("\"BAUD\"=\"19200\"");
        QTest::newRow("port number") << "COMPORT= COM4" << 0 << QByteArray("\"COMPORT\"=\"4\"");
        QTest::newRow("service port") << "G_PORT= 8080" << 0 << QByteArray("\"G_PORT\"=\"8080\"");
        QTest::newRow("check box") << "CG=1 " << 0 << QByteArray("\"CG\"=\"1\"");
        QTest::newRow("folder") << "BC_DIRECTORY= /in/sales " << 0 << QByteArray("\"BC_DIRECTORY\"=\"/in/sales\"");
        QTest::newRow("login") << "BC_LOGIN=till 7 " << 0 << QByteArray("\"BC_LOGIN\"=\"till 7\"");
        QTest::newRow("account") << "SAN= 1234567" << 0 << QByteArray("\"SAN\"=\"1234567\"");
        QTest::newRow("card mode") << "ICVERIFY_MODE= live " << 0 << QByteArray("\"Training\"=\"OFF\"");
        QTest::newRow("password with a blank") << "AT_PASSWORD=pass word" << 0 << QByteArray("\"AT_PASSWORD\"=\"pass word\"");
        QTest::newRow("password's start") << "G_PASS= secret" << 2 << QByteArray("G_PASS may not begin or end with a blank");
        QTest::newRow("password's end") << "PB_PASSWORD=secret " << 2 << QByteArray("PB_PASSWORD may not begin or end with a blank");
    }
    void surroundingWhitespace()
    {
        QFETCH(QString, assignment);
        QFETCH(int, status);
        QFETCH(QByteArray, result);
        QTemporaryDir root;
        const Run run = zevoqln(root.path(), {"--set", assignment});
        QCOMPARE(run.status, status);
        if (status == 0) {
            QVERIFY2(fileBytes(root.path() + "/system.reg").contains(result + "\r\n"),
                     fileBytes(root.path() + "/system.reg").constData());
        } else {
            QCOMPARE(run.err, "zevoqln: " + result + ": nothing changed\n");
            QVERIFY(!QFile::exists(root.path() + "/system.reg"));
        }
    }

    // Values are given one --set each: a second word is refused, not dropped unseen.
    void strayWordIsRefused()
    {
        QTemporaryDir root;
        const Run run = zevoqln(root.path(), {"--set", "SAN=2", "G_USER=z"});
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.startsWith("zevoqln: unexpected argument \"G_USER=z\""), run.err.constData());
        QVERIFY(!QFile::exists(root.path() + "/system.reg"));
    }

    void goodChangesAreStored()
    {
        QTemporaryDir root;
        const Run run = zevoqln(root.path(), {"--set", "comport=COM3", "--set=BAUD=19200", "--set", "AT_PASSWORD=s3cret",
                                              "--set", "BC_FTP=sftp://[::1]:2222", "--set", "IH_SITE=hub-1.example:8080",
                                              "--set", "G_PORT=65535", "--set", "SYM_SA=", "--set",
                                              QString::fromUtf8("BC_DIRECTORY=/M\u00fcller/\u00e9t\u00e9"), "--set",
                                              "icverify_mode=Training", "--settings"});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.err, QByteArray("zevoqln: no bridge runs on " + QFile::encodeName(root.path())
                                     + ": the settings apply when it starts\n"));
        QCOMPARE(listed(run.out, "COMPORT"), "3");
        QCOMPARE(listed(run.out, "BAUD"), "19200");
        QCOMPARE(listed(run.out, "AT_PASSWORD"), "********");
        QVERIFY(!run.out.contains("s3cret"));
        QCOMPARE(listed(run.out, "BC_FTP"), "sftp://[::1]:2222");
        QCOMPARE(listed(run.out, "IH_SITE"), "hub-1.example:8080");
        QCOMPARE(listed(run.out, "G_PORT"), "65535");
        QCOMPARE(listed(run.out, "SYM_SA"), "");
        QCOMPARE(listed(run.out, "BC_DIRECTORY"), "/M\xc3\xbcller/\xc3\xa9t\xc3\xa9"); // kept as it was given
        QCOMPARE(listed(run.out, "ICVERIFY_MODE"), "training");
        QVERIFY(fileBytes(root.path() + "/system.reg").contains("\"Training\"=\"ON\""));

        const Run live = zevoqln(root.path(), {"--set", "ICVERIFY_MODE=live", "--settings"});
        QCOMPARE(listed(live.out, "ICVERIFY_MODE"), "live");
        const Run absent = zevoqln(root.path(), {"--set", "ICVERIFY_MODE=absent", "--settings"});
        QCOMPARE(listed(absent.out, "ICVERIFY_MODE"), "absent");
        QVERIFY(!fileBytes(root.path() + "/system.reg").contains("Mode Section"));
        QCOMPARE(listed(absent.out, "COMPORT"), "3");
    }

    // Two --set of different names at once, twenty times: both values are stored each time,
    // and neither takes the other for a bridge.
    void concurrentSetsKeepEveryValue()
    {
        QTemporaryDir root;
        for (int round = 0; round < 20; ++round) {
            QProcess a;
            QProcess b;
            a.start(BridgeProcess::binary(), {"--root", root.path(), "--set", QString("SAN=%1").arg(round)});
            b.start(BridgeProcess::binary(), {"--root", root.path(), "--set", QString("IH_BRANCH=%1").arg(round)});
            QVERIFY(a.waitForFinished(30000) && b.waitForFinished(30000));
            QCOMPARE(a.exitCode(), 0);
            QCOMPARE(b.exitCode(), 0);
            for (QProcess* p : {&a, &b})
                QVERIFY2(p->readAllStandardError().contains("no bridge runs on"), qPrintable(QString("round %1").arg(round)));
            const Run listing = zevoqln(root.path(), {"--settings"});
            QCOMPARE(listed(listing.out, "SAN"), QByteArray::number(round));
            QCOMPARE(listed(listing.out, "IH_BRANCH"), QByteArray::number(round));
        }
    }

    // Bridges started while --set runs in a loop on the same root: each starts (none says
    // Already Running), and each --set meanwhile finds the bridge that runs, or none.
    void bridgeStartsBesideSetLoop()
    {
        PtyPair com1;
        BridgeProcess bridge;
        bridge.writeIni(QString("[ports]\nCOM1=%1\n").arg(com1.slavePath()));
        // The loop runs in a shell of its own, so that it goes on while this test waits.
        const QString stop = bridge.root() + "/stop";
        QProcess loop;
        loop.start("/bin/sh", {"-c", QString("n=0; while [ ! -e '%1' ]; do n=$((n+1)); '%2' --root '%3' --set SAN=$n 2>&1 "
                                             "| grep -v -e 'no bridge runs' -e 'asked the bridge' ; done; echo rounds $n")
                                         .arg(stop, BridgeProcess::binary(), bridge.root())});
        QVERIFY(loop.waitForStarted());
        for (int start = 0; start < 5; ++start) {
            const qsizetype from = bridge.stderrText().size();
            QVERIFY(bridge.start({}, QString()));
            QVERIFY2(!bridge.waitForStderr("host link open on", 20000, from).isEmpty(), qPrintable(bridge.stderrText()));
            QVERIFY(!bridge.stderrText().contains("Already Running"));
            QCOMPARE(bridge.terminate(), 0);
        }
        QFile(stop).open(QIODevice::WriteOnly);
        QVERIFY(loop.waitForFinished(30000));
        const QByteArray said = loop.readAllStandardOutput();
        // Every --set said only that it asked the bridge, or that none ran.
        QVERIFY2(said.startsWith("rounds ") && said.mid(7).trimmed().toInt() > 1, said.constData());
    }

    // A --set of many values killed at any moment leaves all of them or none.
    void killedSetIsAllOrNone()
    {
        QTemporaryDir root;
        const QList<QByteArray> names{"SAN", "IH_BRANCH", "AT_LOGIN", "BC_LOGIN", "PB_LOGIN", "SYM_DFU", "G_USER"};
        const auto setAll = [&](int round) {
            QStringList args{"--root", root.path()};
            for (const QByteArray& name : names)
                args << "--set" << QString("%1=%2").arg(QString::fromLatin1(name)).arg(round);
            return args;
        };
        QCOMPARE(zevoqln(root.path(), setAll(0).mid(2)).status, 0);
        QByteArray stored = "0";
        for (int round = 1; round <= 20; ++round) {
            QProcess set;
            set.start(BridgeProcess::binary(), setAll(round));
            QVERIFY(set.waitForStarted());
            QTest::qSleep(round * 3); // kills land before, during and after the rewrite
            ::kill(pid_t(set.processId()), SIGKILL);
            QVERIFY(set.waitForFinished());
            const Run listing = zevoqln(root.path(), {"--settings"});
            QCOMPARE(listing.status, 0);
            const QByteArray now = listed(listing.out, "SAN");
            QVERIFY2(now == stored || now == QByteArray::number(round), now.constData());
            for (const QByteArray& name : names)
                QCOMPARE(listed(listing.out, name), now);
            stored = now;
        }
    }

    // A machine root owned by the service's account: --set run as root keeps the hive that
    // account's, the bridge running as it reloads, and a hive it cannot read stops it at
    // start (status 1, the reason said, whose the file is and how to give it back) and is not
    // taken up by a reload.
    void rootOwnedByServiceUser()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to make an account");
        SystemUser service;
        QVERIFY(service.made());
        const auto [uid, gid] = service.ids();
        PtyPair com1;
        PtyPair com2;
        ::chmod(QFile::encodeName(com1.slavePath()).constData(), 0666);
        ::chmod(QFile::encodeName(com2.slavePath()).constData(), 0666);
        BridgeProcess bridge;
        bridge.writeIni(QString("[ports]\nCOM1=%1\nCOM2=%2\n").arg(com1.slavePath(), com2.slavePath()));
        const QByteArray rootDir = QFile::encodeName(bridge.root());
        QCOMPARE(::chown(rootDir.constData(), uid, gid), 0);
        QCOMPARE(::chmod(rootDir.constData(), 0750), 0);
        const QString hive = bridge.root() + "/system.reg";

        // The first hive is made by root's --set: it is the service's, for it alone.
        QCOMPARE(zevoqln(bridge.root(), {"--set", "SAN=1"}).status, 0);
        QCOMPARE(statOf(hive).st_uid, uid);
        QCOMPARE(statOf(hive).st_gid, gid);
        QCOMPARE(statOf(hive).st_mode & 07777, mode_t(0600));

        bridge.runAs(service.name());
        QVERIFY2(bridge.start({}), qPrintable(bridge.stderrText()));
        QCOMPARE(::chmod(QFile::encodeName(hive).constData(), 0640), 0);
        qsizetype from = bridge.stderrText().size();
        const Run set = zevoqln(bridge.root(), {"--set", "COMPORT=2"});
        QCOMPARE(set.status, 0);
        QVERIFY2(set.err.contains("asked the bridge running as process"), set.err.constData());
        QVERIFY(!bridge.waitForStderr(QString("host link open on %1").arg(com2.slavePath()), 20000, from).isEmpty());
        QVERIFY(bridge.stderrText().mid(from).contains("settings reloaded"));
        QCOMPARE(statOf(hive).st_uid, uid);
        QCOMPARE(statOf(hive).st_gid, gid);
        QCOMPARE(statOf(hive).st_mode & 07777, mode_t(0640));

        // A hive the service cannot read: a reload keeps what the bridge has and says why.
        QCOMPARE(::chown(QFile::encodeName(hive).constData(), 0, 0), 0);
        QCOMPARE(::chmod(QFile::encodeName(hive).constData(), 0600), 0);
        from = bridge.stderrText().size();
        ::kill(pid_t(bridge.process().processId()), SIGHUP);
        const QString kept = bridge.waitForStderr("keeping the settings in use", 20000, from);
        QVERIFY2(kept.contains(hive + " cannot be read (Permission denied)"), qPrintable(bridge.stderrText()));
        com2.write("FT BC\n");
        QCOMPARE(com2.readUntil("\r\n"), QByteArray("983\tCommand Missing Parameters\r\n"));
        QCOMPARE(bridge.terminate(), 0);

        // ... and stops a start.
        QProcess start;
        start.start("setpriv", service.runAs(BridgeProcess::binary()) + QStringList{"--headless", "--root", bridge.root()});
        QVERIFY(start.waitForFinished(30000));
        QCOMPARE(start.exitCode(), 1);
        const QByteArray said = start.readAllStandardError();
        QVERIFY2(said.contains("zevoqln: registry hive " + QFile::encodeName(hive) + " cannot be read (Permission denied): "
                               "it is root's (mode 0600); give it back: sudo chown "
                               + service.name().toUtf8() + ':' + service.name().toUtf8() + ' ' + QFile::encodeName(hive) + '\n'),
                 said.constData());
        QVERIFY(!said.contains("host link open"));
    }

    // Another tool holds the hive's change lock while a bridge starts on a fresh machine root:
    // the host link opens all the same, and the defaults of the missing settings are stored in
    // one change once the lock is free. A reload with a value missing stores nothing and so
    // does not wait for the lock; a request to exit ends a start's wait for it.
    void hiveLockHeldByAnotherTool()
    {
        PtyPair com1;
        BridgeProcess bridge;
        bridge.writeIni(QString("[ports]\nCOM1=%1\n").arg(com1.slavePath()));
        const QString hive = bridge.root() + "/system.reg";
        FolderLock lock(bridge.root());
        QVERIFY(lock.take());
        QVERIFY2(bridge.start({}), qPrintable(bridge.stderrText()));
        QVERIFY(!QFile::exists(hive));
        lock.release();
        com1.write("FT BC\n");
        QCOMPARE(com1.readUntil("\r\n"), QByteArray("983\tCommand Missing Parameters\r\n"));
        QByteArray stored = fileBytes(hive);
        QCOMPARE(stored.count("\r\n\""), 35); // every setting, one value line each
        QVERIFY(!bridge.stderrText().contains("not stored"));

        // A reload while the lock is held again, SAN gone from the hive: the reload is done
        // well inside the lock's bound of 10 s, and the hive stays as it was.
        const qsizetype san = stored.indexOf("\"SAN\"=");
        QVERIFY(san > 0);
        stored.remove(san, stored.indexOf("\r\n", san) + 2 - san);
        bridge.writeHive(QString::fromLatin1(stored));
        QVERIFY(lock.take());
        qsizetype from = bridge.stderrText().size();
        ::kill(pid_t(bridge.process().processId()), SIGHUP);
        QVERIFY2(!bridge.waitForStderr("settings reloaded", 5000, from).isEmpty(), qPrintable(bridge.stderrText()));
        com1.write("FT BC\n");
        QCOMPARE(com1.readUntil("\r\n"), QByteArray("983\tCommand Missing Parameters\r\n"));
        QCOMPARE(fileBytes(hive), stored);
        QCOMPARE(bridge.terminate(), 0);

        // A fresh start, the lock still held: asked to exit while its defaults wait for the
        // lock, it ends the wait, says that they were not stored and why, and exits.
        QVERIFY(QFile::remove(hive));
        from = bridge.stderrText().size();
        QVERIFY(bridge.start({}, QString()));
        QVERIFY(!bridge.waitForStderr("host link open on", 20000, from).isEmpty());
        QCOMPARE(bridge.terminate(), 0);
        const QString said = bridge.stderrText().mid(from);
        QVERIFY2(said.contains("zevoqln: the defaults of 35 missing settings were not stored (" + hive
                               + " cannot be locked for a change (the wait for it was ended by a request to exit))"),
                 qPrintable(said));
        QVERIFY(!QFile::exists(hive));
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
