// The transfer engines against the real lrzsz programs: files of many sizes both ways in ZMODEM,
// YMODEM and XMODEM, compared byte for byte; damage on the line, a dead line, cancelling by
// either end.
#include "PeerLine.h"

#include "protocols/serialfile/FileTransfer.h"
#include "protocols/serialfile/ZmodemFrames.h"

#include "support/TestFiles.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace zq;
using zq::test::randomBytes;
using zq::test::writeFile;
using zq::test::PeerLine;
using zq::test::WaitUntil;
using Protocol = FileTransfer::Protocol;

Q_DECLARE_METATYPE(zq::FileTransfer::Protocol)

namespace {

constexpr int kTransferBoundMs = 120000;
const FileTransfer::Timing kTiming{30000, 5000};

// On a failed open this returns the text "<missing>" rather than an empty array, so a target that
// was never written cannot pass for an expected empty file in the 0-byte rows.
QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// XMODEM carries no length: the last block is padded with SUB, up to one 1 KB block.
void CompareContent(Protocol protocol, const QByteArray& got, const QByteArray& want)
{
    // ZMODEM and YMODEM must reproduce the file exactly. XMODEM may end with fill: for example,
    // 1000 bytes sent in 128-byte blocks occupy 1024 bytes, so 24 SUB bytes follow the data.
    if (protocol != Protocol::Xmodem) {
        // Sizes are compared first, so a length mismatch is reported as two numbers rather than
        // only as a failed equality.
        QCOMPARE(got.size(), want.size());
        QVERIFY(got == want);
        return;
    }
    QVERIFY(got.startsWith(want));
    const QByteArray padding = got.mid(want.size());
    // Any fill of a whole 1 KB block or more would be a surplus block rather than padding of the
    // last one.
    QVERIFY(padding.size() < 1024);
    QCOMPARE(padding, QByteArray(padding.size(), '\x1a'));
}

// All six programs must exist at the fixed /usr/bin path, which is also the path the tests prepend
// when launching them.
bool ProgramsPresent()
{
    for (const char* p : {"sz", "rz", "sb", "rb", "sx", "rx"})
        if (!QFile::exists(QStringLiteral("/usr/bin/") + QLatin1String(p)))
            return false;
    return true;
}

// Both spies must be built before PeerLine::start, or a transfer that ends at once would emit its
// signal before anyone listens.
struct Outcome {
    QSignalSpy completed;
    QSignalSpy failed;
    explicit Outcome(FileTransfer& t)
        : completed(&t, &FileTransfer::completed), failed(&t, &FileTransfer::failed)
    {
    }
    // The transfer has ended once either signal has fired at least once.
    bool ended() const { return completed.count() + failed.count() > 0; }
};

} // namespace

class TestFileTransferLrzsz : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void receive_data();
    void receive();
    void send_data();
    void send();
    void corruptedDataIsResent_data();
    void corruptedDataIsResent();
    void deadLineFailsAndKeepsPart();
    void peerCancels_data();
    void peerCancels();
    void ourAbortReachesPeer_data();
    void ourAbortReachesPeer();

private:
    // The directory is shared by every row and test function, so fixed names such as src.bin and
    // got.bin are overwritten row after row.
    QTemporaryDir dir_;
};

void TestFileTransferLrzsz::initTestCase()
{
    // Skipping in initTestCase skips every test function of the class, not only the current one.
    if (!ProgramsPresent())
        QSKIP("lrzsz (sz, rz, sb, rb, sx, rx) is not installed");
    QVERIFY(dir_.isValid());
}

void TestFileTransferLrzsz::receive_data()
{
    QTest::addColumn<Protocol>("protocol");
    QTest::addColumn<QStringList>("sender");
    QTest::addColumn<int>("size");

    // The sizes straddle the 1024-byte boundary on both sides, and 1 << 20 is one MiB. The options
    // -o, -e and -8 each make the sender use another framing, which the receiving engine must
    // follow.
    const QStringList sz{"sz", "-q"};
    for (int size : {0, 1, 1023, 1024, 1025, 8193, 1 << 20})
        QTest::addRow("zmodem %d bytes", size) << Protocol::Zmodem << sz << size;
    QTest::newRow("zmodem crc16") << Protocol::Zmodem << QStringList{"sz", "-q", "-o"} << 100000;
    QTest::newRow("zmodem all controls escaped")
        << Protocol::Zmodem << QStringList{"sz", "-q", "-e"} << 70000;
    QTest::newRow("zmodem 8K subpackets") << Protocol::Zmodem << QStringList{"sz", "-q", "-8"} << 300000;
    for (int size : {0, 1, 128, 1025, 200000})
        QTest::addRow("ymodem %d bytes", size) << Protocol::Ymodem << QStringList{"sb", "-q"} << size;
    QTest::newRow("xmodem 1K blocks") << Protocol::Xmodem << QStringList{"sx", "-q", "-k"} << 5000;
    QTest::newRow("xmodem 128-byte blocks") << Protocol::Xmodem << QStringList{"sx", "-q"} << 1000;
}

void TestFileTransferLrzsz::receive()
{
    QFETCH(Protocol, protocol);
    QFETCH(QStringList, sender);
    QFETCH(int, size);

    // The second argument depends on the size, so each row gets different content (size 1025 gives
    // 7176) that stays the same from run to run.
    const QByteArray data = randomBytes(size, quint32(size) * 7 + 1);
    const QString source = dir_.filePath(QStringLiteral("src.bin"));
    const QString target = dir_.filePath(QStringLiteral("got.bin"));
    QVERIFY(writeFile(source, data));

    // takeFirst strips the program name off the row's list; the remaining options, followed by the
    // source path, become the peer's arguments. The peer runs in dir_, the same directory the file
    // sits in.
    PeerLine line(QStringLiteral("/usr/bin/") + sender.takeFirst(), sender << source, dir_.path());
    // Our engine's output goes to the peer through line.writer(). The Outcome spies are attached
    // before start() so no early signal is missed.
    auto transfer = FileTransfer::receive(protocol, target, line.writer(), kTiming);
    Outcome outcome(*transfer);
    line.start(*transfer);

    QVERIFY(WaitUntil([&] { return outcome.ended(); }, kTransferBoundMs));
    // The engine's status text becomes the failure message, so a failed row shows why it failed.
    QVERIFY2(outcome.failed.isEmpty(), qPrintable(transfer->statusText()));
    QVERIFY(!transfer->isActive());
    // Our side can finish before the peer process has exited. The exit code is only meaningful
    // once the state is NotRunning, so this waits up to 10 s for it.
    QVERIFY(WaitUntil([&] { return line.process().state() == QProcess::NotRunning; }, 10000));
    QCOMPARE(line.process().exitCode(), 0);
    CompareContent(protocol, ReadFile(target), data);
    // For XMODEM the byte count includes the SUB fill, so it must equal the size of the file on
    // disk rather than the source size.
    QCOMPARE(transfer->bytesTransferred(), protocol == Protocol::Xmodem
                                               ? QFileInfo(target).size()
                                               : qint64(size));
}

void TestFileTransferLrzsz::send_data()
{
    QTest::addColumn<Protocol>("protocol");
    QTest::addColumn<QStringList>("receiver");
    QTest::addColumn<int>("size");

    for (int size : {0, 1, 1025, 1 << 20})
        QTest::addRow("zmodem %d bytes", size) << Protocol::Zmodem << QStringList{"rz", "-q"} << size;
    QTest::newRow("zmodem receiver escapes controls")
        << Protocol::Zmodem << QStringList{"rz", "-q", "-e"} << 70000;
    for (int size : {0, 1, 129, 200000})
        QTest::addRow("ymodem %d bytes", size) << Protocol::Ymodem << QStringList{"rb", "-q"} << size;
    QTest::newRow("xmodem crc") << Protocol::Xmodem << QStringList{"rx", "-q", "-c"} << 5000;
    QTest::newRow("xmodem checksum") << Protocol::Xmodem << QStringList{"rx", "-q"} << 1000;
}

void TestFileTransferLrzsz::send()
{
    QFETCH(Protocol, protocol);
    QFETCH(QStringList, receiver);
    QFETCH(int, size);

    // Each row's receiver runs in its own fresh subdirectory of dir_, so an out.bin found there
    // can only come from this row.
    QTemporaryDir into(dir_.filePath(QStringLiteral("in-XXXXXX")));
    QVERIFY(into.isValid());
    // A different formula from receive() gives send rows content of their own, for example 1025
    // gives 13330.
    const QByteArray data = randomBytes(size, quint32(size) * 13 + 5);
    const QString source = dir_.filePath(QStringLiteral("out.bin"));
    QVERIFY(writeFile(source, data));
    if (protocol == Protocol::Xmodem)
        receiver << QStringLiteral("out.bin"); // XMODEM does not carry the name

    PeerLine line(QStringLiteral("/usr/bin/") + receiver.takeFirst(), receiver, into.path());
    auto transfer = FileTransfer::send(protocol, source, line.writer(), kTiming);
    Outcome outcome(*transfer);
    line.start(*transfer);

    QVERIFY(WaitUntil([&] { return outcome.ended(); }, kTransferBoundMs));
    QVERIFY2(outcome.failed.isEmpty(), qPrintable(transfer->statusText()));
    QVERIFY(WaitUntil([&] { return line.process().state() == QProcess::NotRunning; }, 10000));
    QCOMPARE(line.process().exitCode(), 0);
    // The receiving program names the file after what we sent (or after the argument added above
    // for XMODEM), so it is read from the receiver's directory.
    CompareContent(protocol, ReadFile(into.filePath(QStringLiteral("out.bin"))), data);
}

void TestFileTransferLrzsz::corruptedDataIsResent_data()
{
    QTest::addColumn<QStringList>("sender");
    QTest::addColumn<qint64>("offset");
    // The offsets fall early, in the middle and near the end of the 1 MiB run; the last row checks
    // the same damage under CRC-16 framing.
    QTest::newRow("early, crc32") << QStringList{"sz", "-q"} << qint64(3000);
    QTest::newRow("middle, crc32") << QStringList{"sz", "-q"} << qint64(400000);
    QTest::newRow("late, crc32") << QStringList{"sz", "-q"} << qint64(1000000);
    QTest::newRow("middle, crc16") << QStringList{"sz", "-q", "-o"} << qint64(400000);
}

void TestFileTransferLrzsz::corruptedDataIsResent()
{
    QFETCH(QStringList, sender);
    QFETCH(qint64, offset);

    const QByteArray data = randomBytes(1 << 20, 99);
    const QString source = dir_.filePath(QStringLiteral("src.bin"));
    const QString target = dir_.filePath(QStringLiteral("got.bin"));
    QVERIFY(writeFile(source, data));

    PeerLine line(QStringLiteral("/usr/bin/") + sender.takeFirst(), sender << source, dir_.path());
    // The offset is compared with each chunk's at value, so it counts bytes as the tap sees them.
    // For example, offset 3000 in a chunk at 2048 of 2048 bytes alters index 952. XOR with 0x21
    // flips two bits, so the byte always changes, and a single byte is damaged once only.
    line.tap = [offset](QByteArray& bytes, qint64 at) {
        if (offset >= at && offset < at + bytes.size())
            bytes[offset - at] = char(bytes[offset - at] ^ 0x21);
    };
    auto transfer = FileTransfer::receive(Protocol::Zmodem, target, line.writer(), kTiming);
    Outcome outcome(*transfer);
    line.start(*transfer);

    QVERIFY(WaitUntil([&] { return outcome.ended(); }, kTransferBoundMs));
    QVERIFY2(outcome.failed.isEmpty(), qPrintable(transfer->statusText()));
    // ZMODEM carries the length, so after the resend the file must match exactly, with nothing
    // missing or doubled.
    QVERIFY(ReadFile(target) == data);
    // Besides the ZRPOS that starts the data, at least one asked for a resend.
    const QByteArray zrpos = zmodem::EncodeHexHeader(zmodem::Header::withPosition(zmodem::ZRPOS, 0));
    // Two or more of these lead-ins in what we wrote, besides the ZRPOS at position 0 checked
    // next, show that the damage made our side ask for a resend.
    QVERIFY(line.written().count(QByteArray("\x18" "B09")) >= 2);
    QVERIFY(line.written().contains(zrpos));
}

void TestFileTransferLrzsz::deadLineFailsAndKeepsPart()
{
    // The contents differ from corruptedDataIsResent through the second argument; the size is the
    // same 1 MiB.
    const QByteArray data = randomBytes(1 << 20, 5);
    const QString source = dir_.filePath(QStringLiteral("src.bin"));
    const QString target = dir_.filePath(QStringLiteral("part.bin"));
    QVERIFY(writeFile(source, data));

    PeerLine line(QStringLiteral("/usr/bin/sz"), {"-q", source}, dir_.path());
    // Every byte past 300000 is dropped. A chunk at 299000 of 4096 bytes is cut to 1000 bytes, and
    // any later chunk is cut to nothing because of the qMax with zero.
    line.tap = [](QByteArray& bytes, qint64 at) {
        if (at + bytes.size() > 300000)
            bytes.truncate(qMax<qint64>(0, 300000 - at)); // the line goes dead
    };
    // Short timing makes the engine give up on the silent line well within the 30 s wait below.
    // The shared kTiming would not.
    auto transfer =
        FileTransfer::receive(Protocol::Zmodem, target, line.writer(), FileTransfer::Timing{1500, 400});
    Outcome outcome(*transfer);
    line.start(*transfer);

    QVERIFY(WaitUntil([&] { return outcome.ended(); }, 30000));
    QCOMPARE(outcome.completed.count(), 0);
    // The first argument of the first failed signal carries the reason.
    QVERIFY(outcome.failed.at(0).at(0).toString().contains(QLatin1String("No data")));
    QVERIFY(transfer->statusText().startsWith(QLatin1String("Transfer failed")));
    const QByteArray part = ReadFile(target);
    // The part must be a real share of the 300000 bytes that arrived, and a true prefix of the
    // source, so data received before the line died is kept without damage.
    QVERIFY(part.size() > 100000);
    QVERIFY(data.startsWith(part));
}

void TestFileTransferLrzsz::peerCancels_data()
{
    QTest::addColumn<Protocol>("protocol");
    QTest::addColumn<bool>("receiving");
    QTest::addColumn<QStringList>("peer");
    QTest::newRow("zmodem sender") << Protocol::Zmodem << true << QStringList{"sz", "-q"};
    QTest::newRow("zmodem receiver") << Protocol::Zmodem << false << QStringList{"rz", "-q"};
    QTest::newRow("ymodem sender") << Protocol::Ymodem << true << QStringList{"sb", "-q"};
    QTest::newRow("ymodem receiver") << Protocol::Ymodem << false << QStringList{"rb", "-q"};
}

// The peer is interrupted part-way and sends its cancel sequence on the way out.
void TestFileTransferLrzsz::peerCancels()
{
    QFETCH(Protocol, protocol);
    QFETCH(bool, receiving);
    QFETCH(QStringList, peer);

    // Each row gets its own directory. When we send, the peer receives into its own "in"
    // subdirectory, so the file it writes under the name we send cannot land on the big.bin we are
    // reading from.
    QTemporaryDir work(dir_.filePath(QStringLiteral("cancel-XXXXXX")));
    const QString source = work.filePath(QStringLiteral("big.bin"));
    const QString target = work.filePath(QStringLiteral("got.bin"));
    // Four MiB keeps the transfer running well past the 100000-byte mark at which the peer is
    // stopped.
    QVERIFY(writeFile(source, randomBytes(4 << 20, 3)));
    if (receiving)
        peer << source;
    else
        QVERIFY(QDir(work.path()).mkdir(QStringLiteral("in")));

    PeerLine line(QStringLiteral("/usr/bin/") + peer.takeFirst(), peer,
                  receiving ? work.path() : work.filePath(QStringLiteral("in")));
    auto transfer = receiving ? FileTransfer::receive(protocol, target, line.writer(), kTiming)
                              : FileTransfer::send(protocol, source, line.writer(), kTiming);
    Outcome outcome(*transfer);
    line.start(*transfer);

    QVERIFY(WaitUntil([&] { return transfer->bytesTransferred() > 100000; }, kTransferBoundMs));
    // terminate() asks the peer to stop (SIGTERM on Unix), which lets it send its cancel sequence
    // rather than simply dying.
    line.process().terminate();
    QVERIFY(WaitUntil([&] { return outcome.ended(); }, 30000));
    QCOMPARE(outcome.completed.count(), 0);
    QVERIFY2(outcome.failed.at(0).at(0).toString().contains(QLatin1String("Cancelled")),
             qPrintable(outcome.failed.at(0).at(0).toString()));
}

void TestFileTransferLrzsz::ourAbortReachesPeer_data()
{
    // The four ZMODEM and YMODEM rows are reused. XMODEM rows are added only here because
    // peerCancels does not cover XMODEM.
    peerCancels_data();
    QTest::newRow("xmodem sender") << Protocol::Xmodem << true << QStringList{"sx", "-q", "-k"};
    // XMODEM carries no name, so rx needs one on its command line.
    QTest::newRow("xmodem receiver") << Protocol::Xmodem << false << QStringList{"rx", "-q", "-c", "x.bin"};
}

void TestFileTransferLrzsz::ourAbortReachesPeer()
{
    QFETCH(Protocol, protocol);
    QFETCH(bool, receiving);
    QFETCH(QStringList, peer);

    QTemporaryDir work(dir_.filePath(QStringLiteral("abort-XXXXXX")));
    const QString source = work.filePath(QStringLiteral("big.bin"));
    const QString target = work.filePath(QStringLiteral("got.bin"));
    QVERIFY(writeFile(source, randomBytes(4 << 20, 4)));
    if (receiving)
        peer << source;
    else
        QVERIFY(QDir(work.path()).mkdir(QStringLiteral("in")));

    PeerLine line(QStringLiteral("/usr/bin/") + peer.takeFirst(), peer,
                  receiving ? work.path() : work.filePath(QStringLiteral("in")));
    auto transfer = receiving ? FileTransfer::receive(protocol, target, line.writer(), kTiming)
                              : FileTransfer::send(protocol, source, line.writer(), kTiming);
    Outcome outcome(*transfer);
    line.start(*transfer);

    QVERIFY(WaitUntil([&] { return transfer->bytesTransferred() > 100000; }, kTransferBoundMs));
    // abort() acts at once: the transfer is inactive and the cancel sequence is the last thing
    // written, before the event loop runs again.
    transfer->abort();
    QVERIFY(!transfer->isActive());
    QVERIFY(line.written().endsWith(zmodem::CancelSequence()));
    QVERIFY(WaitUntil([&] { return line.process().state() == QProcess::NotRunning; }, 30000));
    // A normal exit with a nonzero code means the peer stopped on seeing the cancel, not because
    // it was killed by a signal.
    QVERIFY(line.process().exitStatus() == QProcess::NormalExit);
    QVERIFY(line.process().exitCode() != 0);
    // An abort that we asked for emits neither completed nor failed.
    QCOMPARE(outcome.completed.count() + outcome.failed.count(), 0);
    QVERIFY(!receiving || !QFileInfo::exists(target)); // no part passes for the file
}

QTEST_GUILESS_MAIN(TestFileTransferLrzsz)
#include "tst_filetransfer_lrzsz.moc"
