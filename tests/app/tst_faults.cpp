// The running bridge under faults: a stock service that resets or never answers, an FTP
// server that dies during an upload, a drive C that refuses the received file, an activity
// log and a hive that cannot be written (a full disk, a file-size limit), and a serial
// device that goes away and comes back. After each fault the next request is served and
// nothing already stored is lost.
#include "support/BridgeProcess.h"
#include "support/IngramStock.h"
#include "support/FtpServerFixture.h"
#include "support/PtyPair.h"

#include "support/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace zq::test;

namespace {
const QByteArray kMissing = "983\tCommand Missing Parameters\r\n";


// A local stand-in for the Ingram stock service. Each connection waits for the whole GET
// request, then is served as the current behaviour says.
class IngramFake : public QObject {
public:
    enum Behaviour { Answer, ResetMidReply, Silent };
    Behaviour behaviour = Answer;

    IngramFake()
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                s->setParent(this);
                const Behaviour b = behaviour;
                connect(s, &QTcpSocket::readyRead, s, [s, b] {
                    if (!s->peek(1 << 16).contains("\r\n\r\n"))
                        return;
                    s->readAll();
                    if (b == Answer) {
                        s->write(kIngramReply);
                        s->disconnectFromHost();
                    } else if (b == ResetMidReply) {
                        // Half the reply (up to the stock block), then a reset: no linger.
                        s->write(kIngramReply.left(kIngramReply.indexOf("<Stock>")));
                        s->flush();
                        const linger hard{1, 0};
                        ::setsockopt(int(s->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                        s->abort();
                    }
                });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
};

// Sends a file to the bridge with lrzsz's sz, as the host does: sz talks over pipes and the
// test relays its bytes to and from the host's end of the line. Returns sz's exit status
// (-1 when it did not end within the bound).
int sendWithSz(PtyPair& pty, const QString& file)
{
    QProcess sz;
    sz.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QSocketNotifier fromBridge(pty.masterFd(), QSocketNotifier::Read);
    QObject::connect(&fromBridge, &QSocketNotifier::activated, &sz, [&] {
        char buf[4096];
        ssize_t n;
        while (sz.state() == QProcess::Running && (n = ::read(pty.masterFd(), buf, sizeof buf)) > 0)
            sz.write(buf, n);
    });
    QObject::connect(&sz, &QProcess::readyReadStandardOutput, &sz, [&] { pty.write(sz.readAllStandardOutput()); });
    QEventLoop loop;
    QObject::connect(&sz, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&sz, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    sz.start(QStringLiteral("sz"), {QStringLiteral("-q"), file});
    loop.exec();
    fromBridge.setEnabled(false);
    if (sz.state() != QProcess::NotRunning) {
        sz.kill();
        sz.waitForFinished(5000);
        return -1;
    }
    return sz.exitStatus() == QProcess::NormalExit ? sz.exitCode() : -1;
}

// A tmpfs of the given size over a folder, for the life of the object (only root may mount).
class TmpfsMount {
public:
    TmpfsMount(const QString& dir, const char* size) : m_dir(QFile::encodeName(dir))
    {
        m_mounted = ::mount("tmpfs", m_dir.constData(), "tmpfs", 0, (QByteArray("size=") + size).constData()) == 0;
    }
    ~TmpfsMount()
    {
        if (m_mounted)
            ::umount2(m_dir.constData(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    bool isMounted() const { return m_mounted; }

private:
    QByteArray m_dir;
    bool m_mounted = false;
};

// Writes to a new file until its file system is full.
bool fillUp(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray chunk(64 * 1024, 'x');
    while (file.write(chunk) == chunk.size()) {
    }
    return file.error() != QFileDevice::NoError || file.size() > 0;
}

// True when every line of an activity log is a whole record: a time stamp, two spaces, text,
// CR LF.
bool wholeRecords(const QByteArray& log)
{
    static const QRegularExpression record(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  [^\r\n]*\r$)"));
    if (!log.endsWith("\r\n"))
        return false;
    QList<QByteArray> lines = log.split('\n');
    lines.removeLast();
    for (const QByteArray& line : lines) {
        if (!record.match(QString::fromLatin1(line)).hasMatch()) {
            qWarning("not a whole record: %s", line.toPercentEncoding().constData());
            return false;
        }
    }
    return true;
}
} // namespace

class TestFaults : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<BridgeProcess> m_bridge;
    QByteArray m_logBefore;
    QByteArray m_hiveBefore;

    QString logPath() const { return m_bridge->driveC() + "/zevoqln.log"; }
    QString hivePath() const { return m_bridge->root() + "/system.reg"; }

    bool startBridge(const QString& ini = {})
    {
        m_pty = std::make_unique<PtyPair>();
        if (!m_pty->isValid())
            return false;
        if (!ini.isEmpty())
            m_bridge->writeIni(ini);
        return m_bridge->start({"--port", m_pty->slavePath()});
    }

    // What is stored now, for remembersStored() to compare with later.
    void rememberStored()
    {
        m_logBefore = readFile(logPath());
        m_hiveBefore = readFile(hivePath());
        QVERIFY(!m_hiveBefore.isEmpty());
    }
    // The bridge still serves the host, and the log and hive kept what they held.
    void expectServingAndNothingLost()
    {
        m_pty->write("FT BC\n");
        QCOMPARE(m_pty->readUntil(kMissing), kMissing);
        QVERIFY(readFile(logPath()).startsWith(m_logBefore));
        QCOMPARE(readFile(hivePath()), m_hiveBefore);
    }

private slots:
    void init() { m_bridge = std::make_unique<BridgeProcess>(); }
    void cleanup()
    {
        if (m_bridge)
            QCOMPARE(m_bridge->terminate(), 0);
        m_bridge.reset();
        m_pty.reset();
    }

    void stockServiceFaults_data()
    {
        QTest::addColumn<int>("behaviour");
        QTest::addColumn<int>("minMs");
        QTest::addColumn<QByteArray>("rows");
        // Half a document came: the host is told it is cut, not shown its figures.
        QTest::newRow("connection reset in the middle of the reply")
            << int(IngramFake::ResetMidReply) << 0 << QByteArray("989\tIncomplete Reply\t\t\t\t\t\t\r\n");
        // Timer1's 15 s interval ends the wait, well before the 60 s hard bound.
        QTest::newRow("connection accepted, never answered") << int(IngramFake::Silent) << 14000 << QByteArray();
    }
    void stockServiceFaults()
    {
        QFETCH(int, behaviour);
        QFETCH(int, minMs);
        QFETCH(QByteArray, rows);
        IngramFake ingram;
        QVERIFY(startBridge(QString("[hosts]\ningram=127.0.0.1:%1\n").arg(ingram.port())));
        rememberStored();

        ingram.behaviour = IngramFake::Behaviour(behaviour);
        QElapsedTimer clock;
        clock.start();
        m_pty->write("ST9781414318011\n");
        QCOMPARE(m_pty->readUntil("COMPLETE\r\n", 60000), kStockHeader + rows + "COMPLETE\r\n");
        QVERIFY2(clock.elapsed() >= minMs, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(clock.elapsed() < 45000, qPrintable(QString::number(clock.elapsed())));

        // The next lookup, against a service that answers, gets its rows.
        ingram.behaviour = IngramFake::Answer;
        m_pty->write("ST9781414318011\n");
        QCOMPARE(m_pty->readUntil("COMPLETE\r\n"), kStockHeader + kIngramRows + "COMPLETE\r\n");
        expectServingAndNothingLost();
    }

    void ftpServerDiesDuringUpload()
    {
        // A throttled server, so that the upload is still running when it is killed.
        FtpServerFixture::Options options;
        options.bytesPerSecond = 64 * 1024;
        FtpServerFixture ftp(options);
        QVERIFY2(ftp.start(), qPrintable(ftp.error()));
        m_bridge->writeHive(QString("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEVO\\ZEVOQLN]\n\"BC_LOGIN\"=\"till\"\n"
                                    "\"BC_PASSWORD\"=\"secret\"\n\"BC_FTP\"=\"%1\"\n\"BC_DIRECTORY\"=\"/\"\n")
                                .arg(ftp.address()));
        QVERIFY(startBridge());
        rememberStored();

        QTemporaryDir host;
        const QByteArray content = randomBytes(2 * 1024 * 1024, 7);
        const QString upload = host.path() + "/UPLOAD.DAT";
        {
            QFile f(upload);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        m_pty->write("FT BC UPLOAD.DAT\n");
        QCOMPARE(m_pty->readUntil("\r\n"), QByteArray("211\tCommand OK\r\n"));
        QCOMPARE(sendWithSz(*m_pty, upload), 0);

        // Kill the server once part of the file has reached it.
        const auto arrived = [&] {
            qint64 size = 0;
            for (const QFileInfo& f : QDir(ftp.home()).entryInfoList(QDir::Files))
                size += f.size();
            return size;
        };
        QTRY_VERIFY_WITH_TIMEOUT(arrived() > 0, 30000);
        QVERIFY(arrived() < content.size());
        ftp.kill();

        m_pty->readUntil("992\t", 60000);
        const QByteArray failure = m_pty->readUntil("\r\n");
        QVERIFY2(failure.endsWith("\r\n") && failure.size() > 2, failure.constData());
        // The received file stays on drive C as it came.
        QCOMPARE(readFile(m_bridge->driveC() + "/UPLOAD.DAT"), content);
        expectServingAndNothingLost();
    }

    void driveCRefusesTheReceivedFile()
    {
        QVERIFY(startBridge());
        // The target name is taken by a directory that holds a file of its own.
        QVERIFY(QDir().mkpath(m_bridge->driveC() + "/TAKEN.DAT"));
        {
            QFile inside(m_bridge->driveC() + "/TAKEN.DAT/keep.txt");
            QVERIFY(inside.open(QIODevice::WriteOnly));
            inside.write("kept");
        }
        rememberStored();
        QTemporaryDir host;
        const QString file = host.path() + "/SEND.DAT";
        const QByteArray content = randomBytes(20000, 7);
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }

        m_pty->write("FT GN TAKEN.DAT\n");
        QCOMPARE(m_pty->readUntil("\r\n"), QByteArray("211\tCommand OK\r\n"));
        // The file cannot be created: the bridge cancels the transfer before it begins.
        const QByteArray refused = m_pty->readUntil("991\tFile Transfer Failed\r\n", 60000);
        QVERIFY2(refused.endsWith("991\tFile Transfer Failed\r\n"), refused.toPercentEncoding().constData());
        QCOMPARE(readFile(m_bridge->driveC() + "/TAKEN.DAT/keep.txt"), QByteArray("kept"));

        // The next transfer, to a free name, arrives whole (after the refused transfer's
        // repeated cancel sequence).
        m_pty->write("FT GN FREE.DAT\n");
        QVERIFY(m_pty->readUntil("211\tCommand OK\r\n", 60000).endsWith("211\tCommand OK\r\n"));
        QCOMPARE(sendWithSz(*m_pty, file), 0);
        m_pty->readUntil("211\tTransmit OK\r\n", 60000);
        QCOMPARE(readFile(m_bridge->driveC() + "/FREE.DAT"), content);
        expectServingAndNothingLost();
    }

    void unwritableLog()
    {
        // A directory where the log file belongs makes every open of the log fail.
        QVERIFY(QDir().mkpath(m_bridge->driveC() + "/zevoqln.log"));
        QFile inside(m_bridge->driveC() + "/zevoqln.log/other.txt");
        QVERIFY(inside.open(QIODevice::WriteOnly));
        inside.write("other");
        inside.close();
        QVERIFY(startBridge());
        QVERIFY(!m_bridge->waitForStderr("cannot be written").isEmpty());
        m_hiveBefore = readFile(hivePath());
        m_pty->write("C1 4111111111111111\n");
        QCOMPARE(m_pty->readUntil("\r\n"), QByteArray("995\tICVerify Not Installed\r\n"));
        m_pty->write("FT BC\n");
        QCOMPARE(m_pty->readUntil("\r\n"), kMissing);
        QCOMPARE(readFile(m_bridge->driveC() + "/zevoqln.log/other.txt"), QByteArray("other"));
        // Reported once, not for every record.
        QCOMPARE(m_bridge->stderrText().count("cannot be written"), 1);
    }

    void logOnAFullDisk()
    {
        // The machine root on a 1 MB file system that fills up while the bridge runs: records
        // go on into the log's last block until one does not fit. That one is cut off again,
        // the failure named once with the system's reason; once there is room, records follow
        // the last whole one.
        const TmpfsMount disk(m_bridge->root(), "1m");
        if (!disk.isMounted())
            QSKIP("no tmpfs could be mounted (mounting needs root)");
        QVERIFY(QDir().mkpath(m_bridge->driveC()));
        QVERIFY(startBridge());
        m_pty->write("FT BC\n");
        QCOMPARE(m_pty->readUntil(kMissing), kMissing);
        const QString filler = m_bridge->root() + "/filler";
        QVERIFY(fillUp(filler));
        for (int i = 0; i < 300 && m_bridge->waitForStderr("cannot be written", 0).isEmpty(); ++i) {
            m_pty->write("FT BC\n");
            QCOMPARE(m_pty->readUntil(kMissing), kMissing);
        }
        QCOMPARE(m_bridge->waitForStderr("cannot be written"),
                 QString("zevoqln: activity log %1 cannot be written: No space left on device").arg(logPath()));
        const QByteArray full = readFile(logPath());
        QVERIFY(wholeRecords(full));

        QVERIFY(QFile::remove(filler));
        m_pty->write("FT BC\n");
        QCOMPARE(m_pty->readUntil(kMissing), kMissing);
        QVERIFY(!m_bridge->waitForStderr("is written again").isEmpty());
        m_pty->write("FT BC\n");
        QCOMPARE(m_pty->readUntil(kMissing), kMissing);
        const QByteArray later = readFile(logPath());
        QVERIFY(later.startsWith(full));
        QVERIFY(wholeRecords(later));
        QCOMPARE(m_bridge->stderrText().count("cannot be written"), 1);
        QCOMPARE(m_bridge->terminate(), 0); // before the file system goes
    }

    void setUnderAFileSizeLimit()
    {
        // A hive that may not grow: --set is not killed by SIGXFSZ but says in one line that
        // the value cannot be stored, exits 1, and the hive keeps what it held.
        QProcess set;
        set.start(BridgeProcess::binary(), {"--root", m_bridge->root(), "--set", "SAN=1234567"});
        QVERIFY(set.waitForFinished(20000));
        QCOMPARE(set.exitCode(), 0);
        const QByteArray before = readFile(hivePath());
        QVERIFY(!before.isEmpty());

        set.start("env", {"--default-signal=XFSZ", "prlimit", QString("--fsize=%1").arg(before.size() + 16), "--",
                          BridgeProcess::binary(), "--root", m_bridge->root(), "--set", "BC_DIRECTORY=/" + QString(300, 'd')});
        QVERIFY(set.waitForFinished(20000));
        const QString errors = QString::fromLocal8Bit(set.readAllStandardError());
        QCOMPARE(set.exitStatus(), QProcess::NormalExit);
        QCOMPARE(set.exitCode(), 1);
        QVERIFY2(errors.startsWith("zevoqln: ") && errors.count('\n') == 1, qPrintable(errors));
        // The system's reason, not Qt's "Unknown error" after a short write.
        QVERIFY2(errors.contains("system.reg cannot be written (File too large): nothing changed"), qPrintable(errors));
        QCOMPARE(readFile(hivePath()), before);

        // A bridge whose instance lock cannot be written says why; it is not "Already Running".
        QProcess bridge;
        bridge.start("env", {"--default-signal=XFSZ", "prlimit", "--fsize=0", "--", BridgeProcess::binary(),
                             "--headless", "--root", m_bridge->root(), "--port", "pty"});
        QVERIFY(bridge.waitForFinished(20000));
        const QString said = QString::fromLocal8Bit(bridge.readAllStandardError());
        QCOMPARE(bridge.exitStatus(), QProcess::NormalExit);
        QCOMPARE(bridge.exitCode(), 1);
        QVERIFY2(said.contains("zevoqln.lock cannot be written: File too large") && !said.contains("Already Running"),
                 qPrintable(said));
    }

    void readOnlyHive()
    {
        const QString hive = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEVO\\ZEVOQLN]\n\"SAN\"=\"1234567\"\n";
        m_bridge->writeHive(hive);
        QFile::setPermissions(hivePath(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        const QByteArray stored = readFile(hivePath());
        QVERIFY(startBridge());
        rememberStored();
        QCOMPARE(m_hiveBefore, stored); // the missing defaults were not written
        m_pty->write("C1 1\n");
        QCOMPARE(m_pty->readUntil("\r\n"), QByteArray("995\tICVerify Not Installed\r\n"));
        expectServingAndNothingLost();
        QFile::setPermissions(hivePath(), QFile::ReadOwner | QFile::WriteOwner);
    }

    void serialDeviceVanishesAndComesBack()
    {
        // The bridge's device is a link, as a udev name is: first to one pseudo-terminal,
        // then, after that one is gone, to a new one.
        const QString device = m_bridge->root() + "/ttyHOST";
        m_pty = std::make_unique<PtyPair>();
        QVERIFY(QFile::link(m_pty->slavePath(), device));
        QVERIFY(m_bridge->start({"--port", device}));
        rememberStored();
        m_pty->write("FT BC\n");
        QCOMPARE(m_pty->readUntil("\r\n"), kMissing);

        m_pty.reset(); // the adapter is unplugged
        QVERIFY2(!m_bridge->waitForStderr(QString("host link on %1 closed").arg(device)).isEmpty(),
                 qPrintable(m_bridge->stderrText()));
        QVERIFY(!m_bridge->waitForStderr("trying to open it again").isEmpty());
        QCOMPARE(m_bridge->process().state(), QProcess::Running);

        m_pty = std::make_unique<PtyPair>(); // ...and plugged in again
        QVERIFY(QFile::remove(device));
        QVERIFY(QFile::link(m_pty->slavePath(), device));
        QCOMPARE(m_bridge->waitForStderr("host link back on"), QString("zevoqln: host link back on %1 (9600,n,8,1)").arg(device));
        expectServingAndNothingLost();
        m_pty->write("C1 1\n");
        QCOMPARE(m_pty->readUntil("\r\n"), QByteArray("995\tICVerify Not Installed\r\n"));
    }
};

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
