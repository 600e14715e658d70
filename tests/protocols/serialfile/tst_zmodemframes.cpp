// ZMODEM framing without a peer: checksums, ZDLE escaping, header and subpacket encoding against
// the decoder, damage detection and the cancel run.
#include "protocols/serialfile/TransferCrc.h"
#include "protocols/serialfile/ZmodemFrames.h"

#include <QtTest>

using namespace zq;
using namespace zq::zmodem;

Q_DECLARE_METATYPE(zq::zmodem::HeaderFormat)

namespace {

// Pushes bytes and returns the events other than None, in order.
QList<Decoder::Event> Feed(Decoder& d, const QByteArray& bytes)
{
    // Only events other than None are kept, so an empty list means the bytes produced nothing a
    // caller would act on.
    QList<Decoder::Event> events;
    for (char c : bytes) {
        const auto e = d.push(quint8(c));
        if (e != Decoder::Event::None)
            events.append(e);
    }
    return events;
}

// Bit-by-bit CRC-32, the reference for the table-driven one.
quint32 SlowCrc32(const QByteArray& bytes)
{
    // The register starts all ones and is inverted at the end, so the table-driven Crc32Update
    // below must be given 0xFFFFFFFF and have its result inverted to match.
    quint32 crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// Decodes bytes in chunks of chunkSize through the bulk push, answering each header with
// expectSubpacket(); returns each event with the payload of subpackets.
QList<QPair<Decoder::Event, QByteArray>> DecodeInChunks(const QByteArray& bytes, qsizetype chunkSize)
{
    // The bulk push may stop before the end of what it was given, reporting through used how much
    // it consumed. The inner loop keeps pushing the rest of the chunk, so a chunk holding several
    // frames yields each event in turn.
    Decoder d;
    QList<QPair<Decoder::Event, QByteArray>> events;
    for (qsizetype start = 0; start < bytes.size(); start += chunkSize) {
        const qsizetype len = std::min(chunkSize, bytes.size() - start);
        qsizetype done = 0;
        while (done < len) {
            qsizetype used = 0;
            const auto e = d.push(bytes.constData() + start + done, len - done, used);
            done += used;
            if (e == Decoder::Event::None)
                continue;
            // After every header the decoder is told to read data subpackets next, the same way
            // subpacketRoundTrip drives it, so both decoding paths see the same instructions.
            if (e == Decoder::Event::Header)
                d.expectSubpacket();
            events.append({e, e == Decoder::Event::Subpacket ? d.payload() : QByteArray()});
        }
    }
    return events;
}

// The 256 values in order cover every byte the escaper can treat specially, high-bit forms
// included.
QByteArray AllByteValues()
{
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    return all;
}

} // namespace

class TestZmodemFrames : public QObject {
    Q_OBJECT
private slots:
    void checksums();
    void escaping_data();
    void escaping();
    void knownHexHeader();
    void headerRoundTrip_data();
    void headerRoundTrip();
    void subpacketRoundTrip_data();
    void subpacketRoundTrip();
    void cancelRun();
    void chunkedDecoding_data();
    void chunkedDecoding();
};

void TestZmodemFrames::checksums()
{
    const QByteArray check("123456789");
    // The nine-digit string gives fixed, known results for the CRC-16 seeded with zero and for the
    // full CRC-32, which pins both to the expected variants.
    QCOMPARE(Crc16Update(0, check.constData(), check.size()), quint16(0x31C3));
    QCOMPARE(Crc32Of(check.constData(), check.size()), 0xCBF43926u);

    // Every length and alignment around the eight-byte steps, whole and in two parts.
    QByteArray data;
    // The stride 37 with offset 11 spreads values across the whole byte range.
    for (int i = 0; i < 64; ++i)
        data.append(char(i * 37 + 11));
    for (qsizetype from = 0; from < 8; ++from) {
        for (qsizetype len = 0; from + len <= data.size(); ++len) {
            const QByteArray part = data.mid(from, len);
            QCOMPARE(Crc32Of(part.constData(), part.size()), SlowCrc32(part));
            // Splitting at a third of the length tests a checksum carried across two calls: len 10
            // is split into 3 and 7 bytes, and len 0 into two empty parts.
            const qsizetype cut = len / 3;
            const quint32 split = ~Crc32Update(Crc32Update(0xFFFFFFFFu, part.constData(), cut),
                                               part.constData() + cut, len - cut);
            QCOMPARE(split, SlowCrc32(part));
        }
    }
}

void TestZmodemFrames::escaping_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("escapeControls");
    QTest::addColumn<QByteArray>("output");

    // Apart from rubout, every expected escape is ZDLE followed by the byte with bit 6 flipped:
    // 0x10 gives 0x50, 0x90 gives 0xd0, 0x0d gives 0x4d. A CR is escaped only after an @ (or after
    // the high-bit @), and rubout 0x7f and 0xff get their own codes.
    const QByteArray z(1, char(ZDLE));
    QTest::newRow("plain text") << QByteArray("Ab*") << false << QByteArray("Ab*");
    QTest::newRow("ZDLE") << QByteArray("\x18") << false << z + "\x58";
    QTest::newRow("DLE") << QByteArray("\x10") << false << z + "\x50";
    QTest::newRow("XON") << QByteArray("\x11") << false << z + "\x51";
    QTest::newRow("XOFF") << QByteArray("\x13") << false << z + "\x53";
    QTest::newRow("DLE high") << QByteArray("\x90") << false << z + "\xd0";
    QTest::newRow("XON high") << QByteArray("\x91") << false << z + "\xd1";
    QTest::newRow("XOFF high") << QByteArray("\x93") << false << z + "\xd3";
    QTest::newRow("CR after @") << QByteArray("@\r") << false << "@" + z + "\x4d";
    QTest::newRow("CR high after @ high") << QByteArray("\xc0\x8d") << false << "\xc0" + z + "\xcd";
    QTest::newRow("CR after other") << QByteArray("A\r") << false << QByteArray("A\r");
    QTest::newRow("control kept") << QByteArray("\x01\x1f\x7f\xff", 4) << false
                                  << QByteArray("\x01\x1f\x7f\xff", 4);
    QTest::newRow("control escaped") << QByteArray("\x01\x1f\x00\x81", 4) << true
                                     << z + "\x41" + z + "\x5f" + z + "\x40" + z + "\xc1";
    QTest::newRow("rubout escaped") << QByteArray("\x7f\xff") << true << z + "l" + z + "m";
}

void TestZmodemFrames::escaping()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, escapeControls);
    QFETCH(QByteArray, output);
    Escaper esc(escapeControls);
    QByteArray out;
    esc.append(out, input.constData(), input.size());
    // Comparing hex strings spaced per byte makes a mismatch readable in the test log.
    QCOMPARE(out.toHex(' '), output.toHex(' '));
}

void TestZmodemFrames::knownHexHeader()
{
    // The ZRQINIT every sender opens with: all zero, CRC zero.
    QCOMPARE(EncodeHexHeader(Header::withPosition(ZRQINIT, 0)),
             QByteArray("**\x18" "B00000000000000\r\x8a\x11"));
    // ZFIN and ZACK carry no trailing XON.
    QVERIFY(!EncodeHexHeader(Header::withPosition(ZFIN, 0)).endsWith('\x11'));
}

void TestZmodemFrames::headerRoundTrip_data()
{
    QTest::addColumn<HeaderFormat>("format");
    QTest::addColumn<int>("type");
    QTest::addColumn<quint32>("arg");

    const QList<std::pair<const char*, HeaderFormat>> formats = {
        {"hex", HeaderFormat::Hex}, {"bin16", HeaderFormat::Bin16}, {"bin32", HeaderFormat::Bin32}};
    for (const auto& [name, format] : formats) {
        // 0x18119013 contains the bytes 0x18, 0x11, 0x90 and 0x13, so a binary header must escape
        // each of its argument bytes. 0xFFFFFFFF and 0 are the extremes of the range.
        QTest::addRow("%s ZRINIT flags", name) << format << int(ZRINIT) << 0x23000000u;
        QTest::addRow("%s ZRPOS with escapable bytes", name) << format << int(ZRPOS) << 0x18119013u;
        QTest::addRow("%s ZDATA large", name) << format << int(ZDATA) << 0xFFFFFFFFu;
        QTest::addRow("%s ZEOF zero", name) << format << int(ZEOF) << 0u;
    }
}

void TestZmodemFrames::headerRoundTrip()
{
    QFETCH(HeaderFormat, format);
    QFETCH(int, type);
    QFETCH(quint32, arg);

    const Header h = Header::withPosition(quint8(type), arg);
    Escaper esc;
    const QByteArray wire = format == HeaderFormat::Hex
                                ? EncodeHexHeader(h)
                                : EncodeBinaryHeader(h, format == HeaderFormat::Bin32, esc);
    Decoder d;
    // The leading text checks that the decoder hunts past noise for the frame start and reports
    // exactly one header.
    QCOMPARE(Feed(d, "noise before " + wire), QList<Decoder::Event>{Decoder::Event::Header});
    QCOMPARE(int(d.header().type), type);
    QCOMPARE(d.header().position(), arg);
    QCOMPARE(d.header().format, format);

    // Every single-bit error in the type, arguments or CRC is caught.
    const qsizetype bodyStart = format == HeaderFormat::Hex ? 4 : 3;
    // A hex header's checked body is the 14 hex digits after its 4-byte lead-in; the line ending
    // after it is not covered. A binary body runs from byte 3 to the end of the frame.
    const qsizetype bodyEnd = format == HeaderFormat::Hex ? 4 + 14 : wire.size();
    for (qsizetype i = bodyStart; i < bodyEnd; ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            QByteArray bad = wire;
            bad[i] = char(bad[i] ^ (1 << bit));
            // Flipping bit 5 of a hex letter only changes its case ('a' becomes 'A', both worth
            // 10), which is not an error, so those flips are skipped.
            if (format == HeaderFormat::Hex
                && QByteArray::fromHex(bad.mid(i, 1)) == QByteArray::fromHex(wire.mid(i, 1))
                && QChar::isLetter(bad[i]))
                continue; // a hex digit in the other case has the same value
            // A fresh decoder for every flip keeps state left by one damaged header from hiding
            // the next.
            Decoder fresh;
            const auto events = Feed(fresh, bad);
            QVERIFY2(!events.contains(Decoder::Event::Header),
                     qPrintable(QStringLiteral("byte %1 bit %2").arg(i).arg(bit)));
        }
    }
}

void TestZmodemFrames::subpacketRoundTrip_data()
{
    QTest::addColumn<bool>("crc32");
    QTest::addColumn<bool>("escapeControls");
    QTest::newRow("crc16") << false << false;
    QTest::newRow("crc32") << true << false;
    QTest::newRow("crc16 escaping controls") << false << true;
    QTest::newRow("crc32 escaping controls") << true << true;
}

void TestZmodemFrames::subpacketRoundTrip()
{
    QFETCH(bool, crc32);
    QFETCH(bool, escapeControls);

    const QByteArray first = AllByteValues();
    // The prefix repeats the CR-after-@ case so the escaper's one byte of memory is exercised at
    // the very start of a subpacket.
    const QByteArray second = QByteArray("@\r@\r") + AllByteValues();
    Escaper esc(escapeControls);
    QByteArray frame = EncodeBinaryHeader(Header::withPosition(ZDATA, 0), crc32, esc);
    const qsizetype dataStart = frame.size();
    AppendSubpacket(frame, first.constData(), first.size(), ZCRCG, crc32, esc);
    AppendSubpacket(frame, second.constData(), second.size(), ZCRCE, crc32, esc);
    // Flow-control characters the line may insert are not data.
    frame.insert(dataStart + 7, "\x11\x13");

    // The XON and XOFF inserted into the data must be dropped silently: any event other than
    // Header or Subpacket fails the comparison in the loop.
    Decoder d;
    QList<QByteArray> payloads;
    for (char c : frame) {
        const auto e = d.push(quint8(c));
        if (e == Decoder::Event::Header)
            d.expectSubpacket();
        else if (e == Decoder::Event::Subpacket)
            payloads.append(d.payload());
        else
            QCOMPARE(e, Decoder::Event::None);
    }
    QCOMPARE(payloads, (QList<QByteArray>{first, second}));
    // frameEnd reports the end type of the last subpacket read, here ZCRCE from the second one.
    QCOMPARE(d.frameEnd(), ZCRCE);

    // A damaged data byte fails the first subpacket; the decoder then hunts for a header.
    QByteArray bad = frame;
    // Byte 40 of the data lies inside the first subpacket. Once it fails, the second subpacket's
    // bytes give no event, so exactly two events are seen.
    bad[dataStart + 40] = char(bad[dataStart + 40] ^ 0x04);
    Decoder d2;
    QList<Decoder::Event> events;
    for (char c : bad) {
        const auto e = d2.push(quint8(c));
        if (e == Decoder::Event::Header)
            d2.expectSubpacket();
        if (e != Decoder::Event::None)
            events.append(e);
    }
    QCOMPARE(events, (QList<Decoder::Event>{Decoder::Event::Header, Decoder::Event::BadSubpacket}));
}

void TestZmodemFrames::cancelRun()
{
    Decoder d;
    // Four ZDLEs broken by another byte are not a cancel and report nothing, so a cancel needs the
    // run given whole.
    QCOMPARE(Feed(d, QByteArray(4, char(ZDLE)) + "x"), QList<Decoder::Event>{});
    // The same decoder then sees a whole cancel sequence, which shows the broken run left nothing
    // behind.
    QCOMPARE(Feed(d, CancelSequence()), QList<Decoder::Event>{Decoder::Event::Cancel});
}

void TestZmodemFrames::chunkedDecoding_data()
{
    QTest::addColumn<qsizetype>("chunkSize");
    // One byte, and seven bytes that split escapes and CRCs at odd places, are set against one
    // maximum subpacket and a chunk large enough to hold whole frames.
    QTest::newRow("one byte") << qsizetype(1);
    QTest::newRow("seven bytes") << qsizetype(7);
    QTest::newRow("one subpacket") << qsizetype(Decoder::kMaxSubpacket);
    QTest::newRow("whole stream") << qsizetype(1 << 20);
}

// The bulk push gives the same events and payloads as pushing byte by byte, whatever the
// chunks: escapes and flow control inside data runs, a subpacket of exactly the maximum size,
// one byte too long, a damaged one, and a cancel run.
void TestZmodemFrames::chunkedDecoding()
{
    QFETCH(qsizetype, chunkSize);

    Escaper esc;
    QByteArray stream = EncodeHexHeader(Header::withPosition(ZFILE, 0));
    // The name subpacket uses CRC-16 after a hex header, as a ZFILE frame would.
    AppendSubpacket(stream, "name\0", 6, ZCRCW, false, esc);
    for (bool crc32 : {true, false}) {
        stream += EncodeBinaryHeader(Header::withPosition(ZDATA, 0), crc32, esc);
        const QByteArray full(Decoder::kMaxSubpacket, 'f');
        AppendSubpacket(stream, full.constData(), full.size(), ZCRCG, crc32, esc);
        QByteArray mixed = AllByteValues().repeated(3);
        AppendSubpacket(stream, mixed.constData(), mixed.size(), ZCRCQ, crc32, esc);
        // The XON and high-bit XOFF go 300 bytes before the end, which lands them inside the
        // just-added mixed subpacket's data.
        stream.insert(stream.size() - 300, "\x11\x93");
        AppendSubpacket(stream, nullptr, 0, ZCRCG, crc32, esc);
        const QByteArray tooLong(Decoder::kMaxSubpacket + 1, 'x');
        AppendSubpacket(stream, tooLong.constData(), tooLong.size(), ZCRCE, crc32, esc);
    }
    stream += EncodeBinaryHeader(Header::withPosition(ZDATA, 0), true, esc);
    // The damaged position is 100 bytes past the end of the header, inside the 500 unescaped 'd'
    // bytes, so changing it to 'e' only breaks the CRC.
    const qsizetype damaged = stream.size() + 100;
    AppendSubpacket(stream, QByteArray(500, 'd').constData(), 500, ZCRCW, true, esc);
    stream[damaged] = 'e';
    stream += EncodeBinaryHeader(Header::withPosition(ZDATA, 0), true, esc);
    stream += "data" + CancelSequence() + "more";

    const auto expected = DecodeInChunks(stream, 1);
    // 16 is the ZFILE header and name, five events for each of the two CRC passes, the damaged
    // frame's header and failure, and the last header with its cancel.
    QCOMPARE(expected.size(), 16);
    QCOMPARE(expected.last().first, Decoder::Event::Cancel);
    QCOMPARE(DecodeInChunks(stream, chunkSize), expected);

    // Pushing byte by byte gives the very same.
    Decoder d;
    QList<QPair<Decoder::Event, QByteArray>> single;
    for (char c : stream) {
        const auto e = d.push(quint8(c));
        if (e == Decoder::Event::None)
            continue;
        if (e == Decoder::Event::Header)
            d.expectSubpacket();
        single.append({e, e == Decoder::Event::Subpacket ? d.payload() : QByteArray()});
    }
    QCOMPARE(single, expected);
}

QTEST_GUILESS_MAIN(TestZmodemFrames)
#include "tst_zmodemframes.moc"
