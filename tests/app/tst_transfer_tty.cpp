// The FT command with the host's file-transfer program on a real tty: the bridge runs on a
// pseudo-terminal of its own (--port pty) and the host opens its slave device, writes
// requests and reads replies on it, and runs sz, sb or sx with that device as standard input
// and output, as a host program uses its serial port. Such a program flushes its tty when it
// exits, and its bytes can outlive the transfer; these tests check that every final reply
// arrives, that a failed, refused or aborted transfer leaves nothing behind for the next
// request, and that line noise in place of a sender ends the transfer.
#include "support/BridgeProcess.h"
#include "support/HostTty.h"
#include "support/TestFiles.h"

#include "protocols/serialfile/ZmodemFrames.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <memory>

using namespace zq::test;

namespace {

const QByteArray kAck = "211\tCommand OK\r\n";
const QByteArray kFailed = "991\tFile Transfer Failed\r\n";
// An ordinary request after each case: it must be answered exactly, with nothing before it.
const QByteArray kProbe = "FT BC\r\n";
const QByteArray kProbeReply = "983\tCommand Missing Parameters\r\n";
constexpr int kRounds = 20;
constexpr int kLineMs = 20000;   // bound of any one reply line
constexpr int kProgramMs = 60000; // bound of one run of the host's program

QString regEntry(const QString& name, const QString& value)
{
    QString escaped = value;
    escaped.replace(QStringLiteral("\\"), QStringLiteral("\\\\")).replace(QStringLiteral("\""), QStringLiteral("\\\""));
    return QStringLiteral("\"%1\"=\"%2\"\n").arg(name, escaped);
}

// BNC settings whose server refuses the connection at once: an upload fails fast (992).
QString bncRefusing()
{
    return regEntry("BC_LOGIN", "till") + regEntry("BC_PASSWORD", "secret") + regEntry("BC_FTP", "127.0.0.1:1")
        + regEntry("BC_DIRECTORY", "/");
}

// [transfer] of platform.ini: protocol 5 (empty: the default, ZMODEM) and the stall bound
// (0: the default).
QString transferIni(const QString& protocol, int stallSeconds = 0)
{
    QString ini = QStringLiteral("[transfer]\n");
    if (!protocol.isEmpty())
        ini += QStringLiteral("protocol5=%1\n").arg(protocol);
    if (stallSeconds > 0)
        ini += QStringLiteral("stall=%1\n").arg(stallSeconds);
    return ini;
}

} // namespace

class TestTransferTty : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<BridgeProcess> m_bridge;
    std::unique_ptr<HostTty> m_host;
    QTemporaryDir m_hostDir;

    bool startBridge(const QString& settings, const QString& ini)
    {
        m_bridge = std::make_unique<BridgeProcess>();
        m_bridge->writeHive(QStringLiteral("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEVO\\ZEVOQLN]\n") + settings);
        m_bridge->writeIni(ini);
        if (!m_bridge->start({QStringLiteral("--port"), QStringLiteral("pty")}))
            return false;
        const QString device = DeviceFromStatusLine(m_bridge->waitForStderr(QStringLiteral("host link open on"), 0));
        m_host = std::make_unique<HostTty>(device);
        return m_host->isOpen();
    }

    QString hostFile(const QByteArray& content)
    {
        const QString path = m_hostDir.filePath(QStringLiteral("hostfile.bin"));
        return writeFile(path, content) ? path : QString();
    }

    QByteArray diagnosis()
    {
        QByteArray text = "bridge: " + m_bridge->stderrText().right(800).toLocal8Bit();
        if (m_host && m_host->program())
            text += "\nhost program: " + m_host->program()->readAllStandardError().right(400);
        return text;
    }

    // The ordinary request after a case: its answer is the next line, and nothing follows it.
    void probe()
    {
        m_host->write(kProbe);
        QCOMPARE(m_host->readLine(kLineMs), kProbeReply);
        QCOMPARE(m_host->readFor(300), QByteArray());
    }

private slots:
    void init() { QVERIFY(m_hostDir.isValid()); }
    void cleanup()
    {
        m_host.reset();
        if (m_bridge)
            QCOMPARE(m_bridge->terminate(), 0);
        m_bridge.reset();
    }

    void everyFinalReplyArrives_data();
    void everyFinalReplyArrives();
    void failedTransferLeavesNothingBehind_data();
    void failedTransferLeavesNothingBehind();
    void noiseInsteadOfSender_data();
    void noiseInsteadOfSender();
    void fileThatCannotBeWritten();
};

void TestTransferTty::everyFinalReplyArrives_data()
{
    QTest::addColumn<QString>("protocol"); // [transfer] protocol5; empty: the default, ZMODEM
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QStringList>("sender");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply"); // the final reply; "992\t" alone: any upload error text
    QTest::addColumn<int>("block");        // XMODEM pads the file to whole blocks of this size

    // sz writes "OO" and flushes its tty at once: a reply written on the heels of "OO" is lost.
    QTest::newRow("sz, FT GN") << QString() << QString() << QStringList{"sz", "-q"} << QByteArray("FT GN G.DAT")
                               << QByteArray("211\tTransmit OK\r\n") << 1;
    QTest::newRow("sz, FT BC whose server refuses: a fast 992")
        << QString() << bncRefusing() << QStringList{"sz", "-q"} << QByteArray("FT BC G.DAT") << QByteArray("992\t")
        << 1;
    QTest::newRow("sb (YMODEM), FT GN") << "ymodem" << QString() << QStringList{"sb", "-q"} << QByteArray("FT GN G.DAT")
                                        << QByteArray("211\tTransmit OK\r\n") << 1;
    QTest::newRow("sx (XMODEM), FT GN") << "xmodem" << QString() << QStringList{"sx", "-q"} << QByteArray("FT GN G.DAT")
                                        << QByteArray("211\tTransmit OK\r\n") << 128;
}

void TestTransferTty::everyFinalReplyArrives()
{
    QFETCH(QString, protocol);
    QFETCH(QString, settings);
    QFETCH(QStringList, sender);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(int, block);

    QVERIFY(startBridge(settings, transferIni(protocol)));
    const QString program = sender.takeFirst();
    QElapsedTimer clock;
    clock.start();
    for (int round = 0; round < kRounds; ++round) {
        const QByteArray content = randomBytes((1000 + round * 997) / block * block + block, quint32(round));
        m_host->write(request + "\r\n");
        QCOMPARE(m_host->readLine(kLineMs), kAck);
        m_host->start(program, sender + QStringList{hostFile(content)}, m_hostDir.path());
        QVERIFY2(m_host->waitForEnd(kProgramMs) == 0, diagnosis().constData());
        const QByteArray line = m_host->readLine(kLineMs);
        if (reply.endsWith("\n"))
            QVERIFY2(line == reply, qPrintable(QStringLiteral("round %1: %2").arg(round).arg(QString::fromLatin1(line.toHex(' ')))));
        else
            QVERIFY2(line.startsWith(reply) && line.endsWith("\r\n") && line.count('\n') == 1,
                     qPrintable(QStringLiteral("round %1: %2").arg(round).arg(QString::fromLatin1(line.toHex(' ')))));
        if (request.startsWith("FT GN"))
            QCOMPARE(readFile(m_bridge->driveC() + "/G.DAT"), content);
    }
    // The settle after each transfer is the only wait the bridge adds.
    QVERIFY2(clock.elapsed() < 90000, qPrintable(QString::number(clock.elapsed())));
    probe();
}

void TestTransferTty::failedTransferLeavesNothingBehind_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("folder");   // made under drive C first
    QTest::addColumn<QString>("sender");   // empty: the host gets no acknowledgement, starts nothing
    QTest::addColumn<bool>("interrupt");   // the host's program is interrupted part-way
    QTest::addColumn<QByteArray>("reply");

    const QByteArray longName = "FT GN " + QByteArray(300, 'n');
    QTest::newRow("refused path: refused before the acknowledgement")
        << QString() << bncRefusing() << QByteArray("FT BC ..\\x.dat") << QString() << QString() << false
        << QByteArray("982\tDirectory/Path Error..\\x.dat\r\n");
    QTest::newRow("GN, refused path without a folder")
        << QString() << QString() << QByteArray("FT GN ..") << QString() << QString() << false
        << QByteArray("982\tDirectory/Path Error..\r\n");
    QTest::newRow("missing folder, sz") << QString() << bncRefusing() << QByteArray("FT BC nodir\\x.dat") << QString()
                                        << "sz" << false << kFailed;
    QTest::newRow("missing folder, sb") << "ymodem" << bncRefusing() << QByteArray("FT BC nodir\\x.dat") << QString()
                                        << "sb" << false << kFailed;
    QTest::newRow("missing folder, sx") << "xmodem" << bncRefusing() << QByteArray("FT BC nodir\\x.dat") << QString()
                                        << "sx" << false << kFailed;
    QTest::newRow("the path is a folder") << QString() << QString() << QByteArray("FT GN sub") << "sub" << "sz" << false
                                          << kFailed;
    QTest::newRow("name too long") << QString() << QString() << longName << QString() << "sz" << false << kFailed;
    QTest::newRow("unknown protocol 5") << "kermit" << QString() << QByteArray("FT GN x.dat") << QString() << "sz"
                                        << false << kFailed;
    QTest::newRow("sz interrupted part-way") << QString() << QString() << QByteArray("FT GN big.dat") << QString()
                                             << "sz" << true << kFailed;
    QTest::newRow("sb interrupted part-way") << "ymodem" << QString() << QByteArray("FT GN big.dat") << QString()
                                             << "sb" << true << kFailed;
}

void TestTransferTty::failedTransferLeavesNothingBehind()
{
    QFETCH(QString, protocol);
    QFETCH(QString, settings);
    QFETCH(QByteArray, request);
    QFETCH(QString, folder);
    QFETCH(QString, sender);
    QFETCH(bool, interrupt);
    QFETCH(QByteArray, reply);

    // An interrupted program flushes its tty on the way out, which may take its cancel with
    // it: then the bridge's stall bound ends the transfer, kept short here.
    QVERIFY(startBridge(settings, transferIni(protocol, interrupt ? 3 : 0)));
    if (!folder.isEmpty())
        QVERIFY(QDir(m_bridge->driveC()).mkpath(folder));
    m_host->write(request + "\r\n");
    if (sender.isEmpty()) {
        QCOMPARE(m_host->readLine(kLineMs), reply);
        probe();
        return;
    }
    QCOMPARE(m_host->readLine(kLineMs), kAck);
    const QByteArray content = randomBytes(interrupt ? 32 << 20 : 20000, 7);
    QProcess& program = m_host->start(sender, {QStringLiteral("-q"), hostFile(content)}, m_hostDir.path());
    if (interrupt) {
        // Stopped once part of the file has arrived, then ended (SIGTERM: a shell may have
        // it ignore SIGINT): it sends its cancel sequence on the way out.
        const QString part = m_bridge->driveC() + "/big.dat";
        QElapsedTimer clock;
        clock.start();
        while (QFileInfo(part).size() == 0 && program.state() == QProcess::Running && clock.elapsed() < kProgramMs)
            QTest::qSleep(1);
        const pid_t pid = pid_t(program.processId());
        ::kill(pid, SIGSTOP);
        QVERIFY2(program.state() == QProcess::Running && QFileInfo(part).size() < content.size(),
                 diagnosis().constData());
        ::kill(pid, SIGTERM);
        ::kill(pid, SIGCONT);
    }
    const int exitCode = m_host->waitForEnd(kProgramMs);
    QVERIFY2(exitCode != 0, diagnosis().constData());
    // An interrupted program may leave the bridge's last words to it unread on the line (an
    // ACK of a block complete before it ended, the cancel after the stall): protocol bytes,
    // then the reply.
    const QByteArray line = m_host->readLine(kLineMs);
    const QByteArray before = line.left(line.size() - reply.size());
    const bool controlBytesOnly = std::all_of(before.cbegin(), before.cend(), [](char c) { return uchar(c) < 0x20; });
    QVERIFY2(line.endsWith(reply) && (before.isEmpty() || (interrupt && controlBytesOnly)),
             (line.toHex(' ') + "\n" + diagnosis()).constData());
    probe();
}

void TestTransferTty::noiseInsteadOfSender_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::newRow("zmodem") << QString();
    QTest::newRow("ymodem") << "ymodem";
    QTest::newRow("xmodem") << "xmodem";
}

// Random bytes in place of a sender: the receiver gives up after too many errors in a row,
// long before the 60 s without a byte that would otherwise end it.
void TestTransferTty::noiseInsteadOfSender()
{
    QFETCH(QString, protocol);

    QVERIFY(startBridge({}, transferIni(protocol)));
    m_host->write("FT GN noise.dat\r\n");
    QCOMPARE(m_host->readLine(kLineMs), kAck);
    QRandomGenerator noise(3);
    QByteArray fromBridge;
    QElapsedTimer clock;
    clock.start();
    qint64 sent = 0;
    while (!fromBridge.contains(zq::zmodem::CancelSequence()) && clock.elapsed() < 20000) {
        QByteArray chunk(4096, Qt::Uninitialized);
        noise.fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
        m_host->write(chunk);
        sent += chunk.size();
        fromBridge += m_host->readAvailable();
    }
    QVERIFY2(fromBridge.contains(zq::zmodem::CancelSequence()),
             qPrintable(QStringLiteral("no cancel after %1 bytes of noise").arg(sent)));
    // The noise has stopped: the reply follows once the line is quiet (after the bridge's
    // cancel, which this host, being no transfer program, reads too).
    const QByteArray tail = m_host->readLine(kLineMs);
    QVERIFY2(tail.endsWith(kFailed), tail.toHex(' ').constData());
    probe();
}

// A received file the disk cannot take (here a file-size limit on the bridge, as a full disk
// would): 991, the reason on stderr, no part left behind, and the next request is served.
void TestTransferTty::fileThatCannotBeWritten()
{
    QVERIFY(startBridge(QString(), transferIni(QString())));
    const QString pid = QString::number(m_bridge->process().processId());
    QCOMPARE(QProcess::execute(QStringLiteral("prlimit"), {"--pid", pid, "--fsize=65536"}), 0);
    m_host->write("FT GN big.dat\r\n");
    QCOMPARE(m_host->readLine(kLineMs), kAck);
    m_host->start(QStringLiteral("sz"), {"-q", hostFile(randomBytes(1 << 20, 7))}, m_hostDir.path());
    m_host->waitForEnd(kProgramMs); // sz ends with an error: the bridge cancelled
    QCOMPARE(m_host->readLine(kLineMs), kFailed);
    QVERIFY2(!m_bridge->waitForStderr(QStringLiteral("File too large")).isEmpty(), diagnosis().constData());
    QVERIFY(!QFile::exists(m_bridge->driveC() + "/big.dat"));
    probe();
}

QTEST_GUILESS_MAIN(TestTransferTty)
#include "tst_transfer_tty.moc"
