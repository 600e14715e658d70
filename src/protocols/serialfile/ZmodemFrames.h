// ZMODEM framing: frame and flag constants, ZDLE escaping, hex and binary header encoding, data
// subpackets, and ZmodemDecoder, which turns the byte stream from the peer into headers,
// subpackets and cancel requests. Pure code with no I/O, shared by both transfer directions.
#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace zq::zmodem {

// Framing bytes.
constexpr quint8 ZPAD = '*';
constexpr quint8 ZDLE = 0x18; // also CAN: five in a row cancel the session
constexpr quint8 ZBIN = 'A';   // binary header, CRC-16
constexpr quint8 ZHEX = 'B';   // hex header, CRC-16
constexpr quint8 ZBIN32 = 'C'; // binary header, CRC-32

// Subpacket ends (after ZDLE).
constexpr quint8 ZCRCE = 'h'; // end of frame, a header follows
constexpr quint8 ZCRCG = 'i'; // frame goes on, no answer expected
constexpr quint8 ZCRCQ = 'j'; // frame goes on, ZACK expected
constexpr quint8 ZCRCW = 'k'; // end of frame, ZACK expected
constexpr quint8 ZRUB0 = 'l'; // escaped 0x7F
constexpr quint8 ZRUB1 = 'm'; // escaped 0xFF

// Frame types.
enum FrameType : quint8 {
    ZRQINIT = 0, ZRINIT, ZSINIT, ZACK, ZFILE, ZSKIP, ZNAK, ZABORT, ZFIN, ZRPOS, ZDATA, ZEOF,
    ZFERR, ZCRC, ZCHALLENGE, ZCOMPL, ZCAN, ZFREECNT, ZCOMMAND, ZSTDERR
};

// ZRINIT capability flags (in ZF0).
constexpr quint8 CANFDX = 0x01;
constexpr quint8 CANOVIO = 0x02;
constexpr quint8 CANFC32 = 0x20;
constexpr quint8 ESCCTL = 0x40;

// ZFILE conversion option (in ZF0): binary.
constexpr quint8 ZCBIN = 1;

// Header byte indexes: positions are little-endian in ZP0..ZP3; flags count down from ZF0 = byte 3.
constexpr int ZF0 = 3;

enum class HeaderFormat { Hex, Bin16, Bin32 };

struct Header {
    quint8 type = 0;
    quint8 arg[4] = {0, 0, 0, 0};
    HeaderFormat format = HeaderFormat::Hex;

    quint32 position() const;
    static Header withPosition(quint8 type, quint32 pos);
    static Header withFlags(quint8 type, quint8 zf0, quint8 zf1 = 0);
};

// ZDLE escaping of outgoing bytes. Always escaped: ZDLE, DLE, XON, XOFF (also with the high bit
// set) and a CR that follows '@'. With escapeControls (the peer asked for ESCCTL) every control
// character, 0x7F and 0xFF are escaped as well.
class Escaper {
public:
    explicit Escaper(bool escapeControls = false);
    void append(QByteArray& out, quint8 c);
    void append(QByteArray& out, const char* data, qsizetype len);

private:
    bool needsEscape(quint8 c) const;
    bool escapeControls_;
    quint8 last_ = 0;
};

// "**" ZDLE "B", the hex digits of type, arguments and CRC-16, CR LF, and XON except after ZACK
// and ZFIN.
QByteArray EncodeHexHeader(const Header& h);

// ZPAD ZDLE "A" or "C", then type, arguments and CRC (16 bits high byte first, or 32 bits low
// byte first), all escaped.
QByteArray EncodeBinaryHeader(const Header& h, bool crc32, Escaper& esc);

// Appends one data subpacket: escaped data, ZDLE and frameEnd, then the escaped CRC over data
// and frameEnd.
void AppendSubpacket(QByteArray& out, const char* data, qsizetype len, quint8 frameEnd, bool crc32,
                     Escaper& esc);

// The cancel sequence both ends recognise: eight CAN followed by eight backspaces.
QByteArray CancelSequence();

// Incremental receiver of the peer's byte stream. It starts by hunting for a header; after a
// Header event the caller calls expectSubpacket() when a data subpacket follows that header
// (ZFILE, ZDATA, ZSINIT), and the decoder then delivers subpackets until one ends the frame
// (ZCRCE, ZCRCW) or fails its CRC, after which it hunts again. Subpackets use CRC-32 when the
// header before them was a ZBIN32 header. A subpacket longer than kMaxSubpacket is rejected.
// Subpacket CRCs are computed as the data arrives.
class Decoder {
public:
    enum class Event { None, Header, BadHeader, Subpacket, BadSubpacket, Cancel };
    static constexpr qsizetype kMaxSubpacket = 8192;

    Event push(quint8 c);
    // Decodes from data up to and including the byte that completes an event, or all of it; sets
    // used to the bytes taken. The same events and results as pushing those bytes one at a time,
    // but a run of plain subpacket data is taken in one step.
    Event push(const char* data, qsizetype len, qsizetype& used);
    void expectSubpacket();
    void hunt();

    const Header& header() const { return header_; }
    const QByteArray& payload() const { return payload_; }
    quint8 frameEnd() const { return frameEnd_; }
    // Bytes passed over while hunting for a header (line noise, or the rest of a frame the
    // caller stopped reading) since the last call; resets the count.
    qint64 takeSkipped()
    {
        const qint64 n = skipped_;
        skipped_ = 0;
        return n;
    }

private:
    enum class State { Hunt, HuntPad, HuntDle, HexHeader, BinHeader, Subpacket, SubpacketCrc };
    enum class Unescaped { Pending, Byte, FrameEnd, Invalid };

    Unescaped unescape(quint8 c, quint8& out);
    qsizetype takePlainRun(const char* data, qsizetype len);
    void startPayload();
    void appendPayload(const char* data, qsizetype len);
    Event finishHexHeader();
    Event finishBinaryHeader();
    Event finishSubpacket();

    State state_ = State::Hunt;
    bool escaped_ = false;
    int cancelRun_ = 0;
    int hexTrailer_ = 0; // line-end bytes still allowed after a hex header
    bool crc32_ = false;
    bool payloadDelivered_ = false; // payload_ was handed out; cleared when the next one starts
    QByteArray field_;   // hex digits or binary header bytes being collected
    QByteArray payload_; // subpacket data
    quint32 payloadCrc_ = 0; // CRC register over payload_ (CRC-16 in the low bits)
    QByteArray crcBytes_;
    quint8 frameEnd_ = 0;
    qint64 skipped_ = 0;
    Header header_;
};

} // namespace zq::zmodem
