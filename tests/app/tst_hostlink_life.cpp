// The host link through a till's life: a device that appears or frees up after start, a
// stock service that is silent at start-up, a reload that changes the speed while a request
// waits, standard input that ends, and an exit asked for while a request or a transfer runs.
#include "support/BridgeProcess.h"
#include "support/HostTty.h"
#include "support/IngramStock.h"
#include "support/PtyPair.h"
#include "support/SystemUser.h"
#include "support/TestFiles.h"

#include "protocols/serialfile/ZmodemFrames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSerialPort>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>

using namespace zq::test;

namespace {
const QByteArray kProbe = "FT BC\r\n";
const QByteArray kProbeReply = "983\tCommand Missing Parameters\r\n";

// A stock service that takes each request and answers only when told to.
class HeldIngram : public QObject {
public:
    HeldIngram()
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                s->setParent(this);
                m_sockets << s;
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    int connections() const { return int(m_sockets.size()); }
    // Answers every connection that is still open.
    void answerAll()
    {
        for (QTcpSocket* s : std::as_const(m_sockets)) {
            if (s->state() != QAbstractSocket::ConnectedState)
                continue;
            s->readAll();
            s->write(kIngramReply);
            s->disconnectFromHost();
        }
    }
private:
    QTcpServer m_server;
    QList<QTcpSocket*> m_sockets;
};

QString ingramIni(quint16 port)
{
    return QStringLiteral("[hosts]\ningram=127.0.0.1:%1\n").arg(port);
}
} // namespace

class TestHostLinkLife : public QObject {
    Q_OBJECT
private slots:
    void deviceAppearsAfterStart();
    void deviceHeldByAnother_data();
    void deviceHeldByAnother();
    void forgedLockFileKeepsNobodyOff();
    void linkOpensBeforeStartUpRequest();
    void reloadWithNewSpeedDuringRequest();
    void stdioServesEveryLineThenEnds();
    void stdioWithInputClosedEnds();
    void exitLetsShortRequestFinish();
    void exitMidReceiveCancelsSender();
    void transferTrafficIsNoRequest();
    void staleLockNamingALiveBridge();
    void staleLockInAReadOnlyRoot();
    void lockRecordThatIsNoFile_data();
    void lockRecordThatIsNoFile();
};

// A USB adapter enumerating late: the configured path is a symlink made 3 s after start.
void TestHostLinkLife::deviceAppearsAfterStart()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    QTemporaryDir dir;
    const QString device = dir.filePath(QStringLiteral("ttyUSB0"));
    BridgeProcess bridge;
    QVERIFY(bridge.start({"--port", device}, QStringLiteral("host link failed to open on")));
    QTest::qWait(3000);
    QVERIFY(QFile::link(pty.slavePath(), device));
    QVERIFY(!bridge.waitForStderr(QStringLiteral("host link open on ") + device, 10000).isEmpty());
    // One line for the failure, one for the open: the retries in between say nothing.
    QCOMPARE(bridge.stderrText().count(QStringLiteral("failed to open")), 1);
    pty.write(kProbe);
    QCOMPARE(pty.readUntil("\r\n"), kProbeReply);
    QCOMPARE(bridge.terminate(), 0);
}

// Another program has the port open at start, locked the way QSerialPort does it (a lock
// file and TIOCEXCL) or only with TIOCEXCL, which root could open all the same; it lets go
// later.
void TestHostLinkLife::deviceHeldByAnother_data()
{
    QTest::addColumn<bool>("lockFile");
    QTest::newRow("lock file and TIOCEXCL") << true;
    QTest::newRow("TIOCEXCL alone") << false;
}

void TestHostLinkLife::deviceHeldByAnother()
{
    QFETCH(bool, lockFile);
    PtyPair pty;
    QVERIFY(pty.isValid());
    std::unique_ptr<QSerialPort> holder;
    int holderFd = -1;
    if (lockFile) {
        holder = std::make_unique<QSerialPort>(pty.slavePath());
        QVERIFY(holder->open(QIODevice::ReadWrite));
    } else {
        holderFd = ::open(pty.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        QVERIFY(holderFd >= 0);
        QCOMPARE(::ioctl(holderFd, TIOCEXCL), 0);
    }
    BridgeProcess bridge;
    QVERIFY(bridge.start({"--port", pty.slavePath()}, QStringLiteral("host link failed to open on")));
    holder.reset();
    if (holderFd >= 0) {
        ::ioctl(holderFd, TIOCNXCL);
        ::close(holderFd);
    }
    QVERIFY(!bridge.waitForStderr(QStringLiteral("host link open on"), 10000).isEmpty());
    pty.write(kProbe);
    QCOMPARE(pty.readUntil("\r\n"), kProbeReply);
    QCOMPARE(bridge.terminate(), 0);
}

// A cashier's lock file in the world-writable lock folder, naming a live process, as the old
// serial locking read it: the bridge, which claims the device itself, opens it all the same.
void TestHostLinkLife::forgedLockFileKeepsNobodyOff()
{
    if (::geteuid() != 0)
        QSKIP("needs root to make an account");
    if (!QFileInfo(QStringLiteral("/run/lock")).isDir())
        QSKIP("no /run/lock here");
    SystemUser cashier;
    QVERIFY(cashier.made());
    PtyPair pty;
    QVERIFY(pty.isValid());
    QString name = pty.slavePath().mid(QStringLiteral("/dev/").size());
    const QString lock = QStringLiteral("/run/lock/LCK..") + name.replace(QLatin1Char('/'), QLatin1Char('_'));
    const auto removeLock = qScopeGuard([&lock] { QFile::remove(lock); });
    QVERIFY(writeFile(lock, QStringLiteral("%1\ntst_hostlink_life\n\n").arg(::getpid(), 10).toUtf8()));
    const auto [uid, gid] = cashier.ids();
    QCOMPARE(::chown(QFile::encodeName(lock).constData(), uid, gid), 0);
    BridgeProcess bridge;
    QVERIFY2(bridge.start({"--port", pty.slavePath()}), qPrintable(bridge.stderrText()));
    pty.write(kProbe);
    QCOMPARE(pty.readUntil("\r\n"), kProbeReply);
    QCOMPARE(bridge.terminate(), 0);
}

// The stock service takes the start-up lookup and says nothing: the link is open already.
void TestHostLinkLife::linkOpensBeforeStartUpRequest()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    HeldIngram ingram;
    BridgeProcess bridge;
    bridge.writeIni(ingramIni(ingram.port()));
    QVERIFY(bridge.start({"--port", pty.slavePath()}, {}));
    QTRY_VERIFY_WITH_TIMEOUT(ingram.connections() > 0, 20000);
    // The lookup still waits for its answer (its bound is 15 s), and the link is open.
    QVERIFY(!bridge.waitForStderr(QStringLiteral("host link open on"), 5000).isEmpty());
    // The host's request waits for the start-up lookup, then is answered.
    pty.write(kProbe);
    ingram.answerAll();
    QCOMPARE(pty.readUntil("\r\n"), kProbeReply);
    QCOMPARE(bridge.terminate(), 0);
}

// SIGHUP (through --set) with a new speed while a stock lookup waits on its service: the
// reply reaches the host on the old link, then the link reopens at the new speed, and a
// request the host sent meanwhile is served on it. The port
// comes from [ports]: a link chosen with --port keeps its speed.
void TestHostLinkLife::reloadWithNewSpeedDuringRequest()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    HeldIngram ingram;
    BridgeProcess bridge;
    bridge.writeIni(QStringLiteral("[ports]\nCOM1=%1\n").arg(pty.slavePath()) + ingramIni(ingram.port()));
    QVERIFY(bridge.start({}));
    QTRY_VERIFY_WITH_TIMEOUT(ingram.connections() == 1, 20000);
    ingram.answerAll(); // the start-up lookup
    pty.write("ST9781414318011\n");
    QTRY_VERIFY_WITH_TIMEOUT(ingram.connections() == 2, 20000);

    QProcess set;
    set.start(BridgeProcess::binary(), {"--root", bridge.root(), "--set", "BAUD=19200"});
    QVERIFY(set.waitForFinished(20000));
    QCOMPARE(set.exitCode(), 0);
    QVERIFY(!bridge.waitForStderr(QStringLiteral("reload waits for the request being served")).isEmpty());
    // A request queued meanwhile is served after the reload, on the reopened link.
    pty.write(kProbe);
    ingram.answerAll();
    QCOMPARE(pty.readUntil("COMPLETE\r\n"), kStockHeader + kIngramRows + "COMPLETE\r\n");
    QVERIFY(!bridge.waitForStderr(QStringLiteral("(19200,n,8,1)")).isEmpty());
    QCOMPARE(pty.readUntil("\r\n"), kProbeReply);
    pty.write(kProbe);
    QCOMPARE(pty.readUntil("\r\n"), kProbeReply);
    QCOMPARE(bridge.terminate(), 0);
}

// A script pipes requests in: every complete line is answered, then the program ends with 0.
void TestHostLinkLife::stdioServesEveryLineThenEnds()
{
    BridgeProcess bridge;
    bridge.writeIni();
    QProcess& p = bridge.process();
    p.start(BridgeProcess::binary(), {"--headless", "--root", bridge.root(), "--port", "stdio"});
    QVERIFY(p.waitForStarted(10000));
    p.write("FT BC\r\nFT\r\nFT BC\r\nunfinished");
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(p.readAllStandardOutput(), kProbeReply + "983\tCommand Missing Parameters\r\n" + kProbeReply);
}

// Started with standard input closed (`<&-`): that is end of input, and the program ends with 0.
void TestHostLinkLife::stdioWithInputClosedEnds()
{
    BridgeProcess bridge;
    bridge.writeIni();
    QProcess& p = bridge.process();
    p.start(QStringLiteral("/bin/sh"), {"-c", "exec \"$0\" \"$@\" <&-", BridgeProcess::binary(), "--headless", "--root",
                                        bridge.root(), "--port", "stdio"});
    QVERIFY(p.waitForStarted(10000));
    QVERIFY2(p.waitForFinished(30000), qPrintable(bridge.stderrText()));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(p.readAllStandardOutput(), QByteArray());
}

// SIGTERM while a lookup waits on its service: the lookup is answered, then the program
// ends with status 0.
void TestHostLinkLife::exitLetsShortRequestFinish()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    HeldIngram ingram;
    BridgeProcess bridge;
    bridge.writeIni(ingramIni(ingram.port()));
    QVERIFY(bridge.start({"--port", pty.slavePath()}));
    QTRY_VERIFY_WITH_TIMEOUT(ingram.connections() == 1, 20000);
    ingram.answerAll();
    pty.write("ST9781414318011\n");
    QTRY_VERIFY_WITH_TIMEOUT(ingram.connections() == 2, 20000);
    ::kill(pid_t(bridge.process().processId()), SIGTERM);
    QVERIFY(!bridge.waitForStderr(QStringLiteral("exiting once the request being served ends")).isEmpty());
    QVERIFY(bridge.process().state() == QProcess::Running);
    ingram.answerAll();
    QCOMPARE(pty.readUntil("COMPLETE\r\n"), kStockHeader + kIngramRows + "COMPLETE\r\n");
    QVERIFY(bridge.waitForExit(20000));
    QCOMPARE(bridge.process().exitCode(), 0);
}

// SIGTERM while sz sends a file: sz hears the cancel and stops, no part is left under the
// file's name, and the program ends with status 0.
void TestHostLinkLife::exitMidReceiveCancelsSender()
{
    QTemporaryDir hostDir;
    const QString source = hostDir.filePath(QStringLiteral("big.dat"));
    QVERIFY(writeFile(source, randomBytes(48 << 20, 7)));
    BridgeProcess bridge;
    bridge.writeIni();
    QVERIFY(bridge.start({"--port", "pty"}));
    HostTty host(DeviceFromStatusLine(bridge.waitForStderr(QStringLiteral("host link open on"), 0)));
    QVERIFY(host.isOpen());
    host.write("FT GN big.dat\r\n");
    QCOMPARE(host.readLine(20000), QByteArray("211\tCommand OK\r\n"));
    host.start(QStringLiteral("sz"), {QStringLiteral("-q"), source}, hostDir.path());
    const QString target = bridge.driveC() + QStringLiteral("/big.dat");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(target).size() > 100000, 30000);
    ::kill(pid_t(bridge.process().processId()), SIGTERM);
    QVERIFY(bridge.waitForExit(20000));
    QCOMPARE(bridge.process().exitCode(), 0);
    const int sz = host.waitForEnd(30000);
    QVERIFY2(sz > 0, qPrintable(QString::number(sz))); // ended on its own, cancelled
    QVERIFY(!QFileInfo::exists(target));
}

// A lock record that no bridge wrote: a FIFO or a link to /dev/zero would hold the read that
// checks it for ever. The bridge refuses to start, naming it; --check and --set take it for no
// bridge. Each ends at once.
void TestHostLinkLife::lockRecordThatIsNoFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("link to /dev/zero") << "device";
}

void TestHostLinkLife::lockRecordThatIsNoFile()
{
    QFETCH(QString, kind);
    BridgeProcess bridge;
    bridge.writeIni();
    const QString lock = bridge.root() + QStringLiteral("/zevoqln.lock");
    if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0);
    else
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), lock));
    QVERIFY(bridge.start({"--port", "pty"}, {}));
    QVERIFY(bridge.waitForExit(20000));
    QCOMPARE(bridge.process().exitCode(), 1);
    QVERIFY2(!bridge.waitForStderr(QStringLiteral("the instance lock %1 is no bridge's (it is not a regular file): remove it")
                                       .arg(lock))
                  .isEmpty(),
             qPrintable(bridge.stderrText()));
    for (const QStringList& args : {QStringList{"--check"}, QStringList{"--set", "SAN=1"}}) {
        QProcess tool;
        tool.start(BridgeProcess::binary(), QStringList{"--root", bridge.root()} + args);
        QVERIFY2(tool.waitForFinished(20000), qPrintable(args.join(' ')));
        if (args.first() == "--set")
            QCOMPARE(tool.exitCode(), 0);
    }
}

QTEST_GUILESS_MAIN(TestHostLinkLife)
#include "tst_hostlink_life.moc"

// What a sender still had on its way when a transfer failed (held up by a line that
// stalled) arrives after it: its text is never dispatched, and the line then serves again.
void TestHostLinkLife::transferTrafficIsNoRequest()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    BridgeProcess bridge;
    bridge.writeIni();
    QVERIFY(bridge.start({"--port", pty.slavePath()}));
    pty.write("FT GN X.DAT\r\n");
    QCOMPARE(pty.readUntil("\r\n"), QByteArray("211\tCommand OK\r\n"));
    pty.write(QByteArray(8, '\x18') + QByteArray(8, '\b')); // the host's program gives up
    QVERIFY(pty.readUntil("991\tFile Transfer Failed\r\n", 20000).endsWith("991\tFile Transfer Failed\r\n"));
    QTest::qWait(1000); // the line settles once it has been quiet a moment

    pty.write(QByteArray("FT B") + QByteArray("\x01\x02\xfd", 3) + "FT BC\r\n" + QByteArray("**\x18" "B0100000023be50\r\n")
              + "FT BC\r\n");
    QVERIFY(!bridge.waitForStderr(QStringLiteral("file-transfer data outside a transfer discarded")).isEmpty());
    QTest::qWait(1000);
    pty.write(kProbe);
    QCOMPARE(pty.readUntil("\r\n"), kProbeReply);
    QCOMPARE(bridge.terminate(), 0);
    QFile log(bridge.driveC() + QStringLiteral("/zevoqln.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll().count("FT BC"), 1); // the probe alone
}

// A lock file left by a power cut whose process id now belongs to another bridge (on another
// machine root): that process does not hold this lock, so the bridge starts.
void TestHostLinkLife::staleLockNamingALiveBridge()
{
    BridgeProcess other;
    other.writeIni();
    QVERIFY(other.start({"--port", "pty"}));
    BridgeProcess bridge;
    bridge.writeIni();
    QFile lock(bridge.root() + QStringLiteral("/zevoqln.lock"));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(other.process().processId()) + "\nzevoqln\n" + QSysInfo::machineHostName().toUtf8()
               + "\n" + QSysInfo::machineUniqueId() + "\n");
    lock.close();
    QVERIFY2(bridge.start({"--port", "pty"}), qPrintable(bridge.stderrText()));
    QCOMPARE(bridge.terminate(), 0);
    QCOMPARE(other.terminate(), 0);
}

// A bridge killed on a root its service account may not write leaves its lock behind: the
// next start says what stands in the way, not that a bridge runs.
void TestHostLinkLife::staleLockInAReadOnlyRoot()
{
    if (::geteuid() != 0)
        QSKIP("needs root to make an account");
    SystemUser service;
    QVERIFY(service.made());
    BridgeProcess bridge;
    bridge.writeIni();
    QProcess ended;
    ended.start("true");
    QVERIFY(ended.waitForFinished(10000));
    QFile lock(bridge.root() + QStringLiteral("/zevoqln.lock"));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(ended.processId()) + "\nzevoqln\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    lock.close();
    const auto [uid, gid] = service.ids();
    QCOMPARE(::chown(QFile::encodeName(lock.fileName()).constData(), uid, gid), 0); // the killed bridge's
    QVERIFY(QDir(bridge.root()).mkpath("drive_c"));
    QCOMPARE(::chmod(QFile::encodeName(bridge.root()).constData(), 0755), 0); // root's, read-only to others
    bridge.runAs(service.name());
    QVERIFY(bridge.start({"--port", "pty"}, {}));
    QVERIFY(bridge.waitForExit(20000));
    QCOMPARE(bridge.process().exitCode(), 1);
    QVERIFY2(!bridge.waitForStderr("is left by a bridge that has ended and cannot be removed: Permission denied").isEmpty(),
             qPrintable(bridge.stderrText()));
}
