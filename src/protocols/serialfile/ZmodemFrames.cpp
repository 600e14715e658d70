// ZMODEM header and subpacket encoding, ZDLE escaping and the incremental stream decoder.
#include "protocols/serialfile/ZmodemFrames.h"

#include "protocols/serialfile/TransferCrc.h"

#include <algorithm>
#include <array>

namespace zq::zmodem {
namespace {

constexpr quint8 XON = 0x11;
constexpr quint8 XOFF = 0x13;
constexpr quint8 DLE = 0x10;

bool IsFlowControl(quint8 c)
{
    // Masks the high bit, so 0x91 and 0x93 count as XON and XOFF too.
    return (c & 0x7F) == XON || (c & 0x7F) == XOFF;
}

bool IsFrameEnd(quint8 c)
{
    return c == ZCRCE || c == ZCRCG || c == ZCRCQ || c == ZCRCW;
}

int HexValue(quint8 c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void AppendHex(QByteArray& out, quint8 b)
{
    // High nibble first, in lower case: 0xA5 becomes "a5".
    static const char digits[] = "0123456789abcdef";
    out.append(digits[b >> 4]);
    out.append(digits[b & 0x0F]);
}

QByteArray HeaderBytes(const Header& h)
{
    // The five bytes every header CRC covers: type, then the four argument bytes in order.
    QByteArray bytes(5, '\0');
    bytes[0] = char(h.type);
    for (int i = 0; i < 4; ++i)
        bytes[i + 1] = char(h.arg[i]);
    return bytes;
}

void AppendCrc(QByteArray& out, const QByteArray& covered, bool crc32, Escaper& esc)
{
    // The CRC goes through the same escaper as the data, so its record of the last byte carries on
    // across the boundary.
    if (crc32) {
        const quint32 crc = Crc32Of(covered.constData(), covered.size());
        for (int i = 0; i < 4; ++i)
            esc.append(out, quint8(crc >> (8 * i)));
    } else {
        const quint16 crc = Crc16Update(0, covered.constData(), covered.size());
        esc.append(out, quint8(crc >> 8));
        esc.append(out, quint8(crc));
    }
}

// Compares a finished CRC with the CRC bytes received (CRC-32 low byte first, CRC-16 high byte
// first).
bool CrcMatches(quint32 crc, const QByteArray& crcBytes, bool crc32)
{
    if (crc32) {
        quint32 got = 0;
        for (int i = 0; i < 4; ++i)
            got |= quint32(quint8(crcBytes[i])) << (8 * i);
        return crc == got;
    }
    return quint16(crc) == ((quint16(quint8(crcBytes[0])) << 8) | quint8(crcBytes[1]));
}

// Checks the CRC of a header's five bytes against the bytes that follow them.
bool HeaderCrcMatches(const QByteArray& bytes, bool crc32)
{
    // The bytes from index 5 on are the received CRC, two or four of them depending on crc32.
    const quint32 crc = crc32 ? Crc32Of(bytes.constData(), 5) : Crc16Update(0, bytes.constData(), 5);
    return CrcMatches(crc, bytes.mid(5), crc32);
}

// Bytes that end a run of plain subpacket data: ZDLE and flow control (with or without the high
// bit).
constexpr std::array<bool, 256> MakeRunEnds()
{
    std::array<bool, 256> ends{};
    for (int c = 0; c < 256; ++c)
        ends[c] = c == ZDLE || (c & 0x7F) == XON || (c & 0x7F) == XOFF;
    return ends;
}

constexpr auto kRunEnds = MakeRunEnds();

} // namespace

quint32 Header::position() const
{
    // Little-endian: arguments 0x00 0x10 0x00 0x00 give position 4096.
    return quint32(arg[0]) | quint32(arg[1]) << 8 | quint32(arg[2]) << 16 | quint32(arg[3]) << 24;
}

Header Header::withPosition(quint8 type, quint32 pos)
{
    Header h;
    h.type = type;
    for (int i = 0; i < 4; ++i)
        h.arg[i] = quint8(pos >> (8 * i));
    return h;
}

Header Header::withFlags(quint8 type, quint8 zf0, quint8 zf1)
{
    Header h;
    h.type = type;
    h.arg[ZF0] = zf0;
    // Flags count down from byte 3, so ZF1 lands in arg[2].
    h.arg[ZF0 - 1] = zf1;
    return h;
}

Escaper::Escaper(bool escapeControls) : escapeControls_(escapeControls) {}

bool Escaper::needsEscape(quint8 c) const
{
    // DLE, XON and XOFF are compared without the high bit, so 0x90, 0x91 and 0x93 are escaped too;
    // ZDLE itself is compared exactly.
    const quint8 low = c & 0x7F;
    if (c == ZDLE || low == DLE || low == XON || low == XOFF)
        return true;
    if (low == '\r' && (last_ & 0x7F) == '@')
        return true;
    // With escapeControls, low below 0x20 or equal to 0x7F also covers 0x80 to 0x9F and 0xFF.
    return escapeControls_ && (low < 0x20 || low == 0x7F);
}

void Escaper::append(QByteArray& out, quint8 c)
{
    if (needsEscape(c)) {
        out.append(char(ZDLE));
        // XOR with 0x40 would turn 0x7F into 0x3F, which the decoder's unescape rejects, so 0x7F
        // and 0xFF get ZRUB0 and ZRUB1; every other byte goes as ZDLE plus the byte XOR 0x40, e.g.
        // 0x18 becomes ZDLE 0x58.
        if (c == 0x7F)
            out.append(char(ZRUB0));
        else if (c == 0xFF)
            out.append(char(ZRUB1));
        else
            out.append(char(c ^ 0x40));
    } else {
        out.append(char(c));
    }
    // Records the raw byte so the next call can apply the '@' CR rule.
    last_ = c;
}

void Escaper::append(QByteArray& out, const char* data, qsizetype len)
{
    for (qsizetype i = 0; i < len; ++i)
        append(out, quint8(data[i]));
}

QByteArray EncodeHexHeader(const Header& h)
{
    QByteArray out;
    out.append(char(ZPAD)).append(char(ZPAD)).append(char(ZDLE)).append(char(ZHEX));
    const QByteArray bytes = HeaderBytes(h);
    for (char b : bytes)
        AppendHex(out, quint8(b));
    // The CRC-16 covers the five raw bytes, not their hex digits, and adds four more digits, high
    // byte first: 14 digits in all.
    const quint16 crc = Crc16Update(0, bytes.constData(), bytes.size());
    AppendHex(out, quint8(crc >> 8));
    AppendHex(out, quint8(crc));
    // LF is sent with the high bit set; the decoder masks it off when it skips the line end.
    out.append('\r').append(char('\n' | 0x80));
    if (h.type != ZACK && h.type != ZFIN)
        out.append(char(XON));
    return out;
}

QByteArray EncodeBinaryHeader(const Header& h, bool crc32, Escaper& esc)
{
    QByteArray out;
    out.append(char(ZPAD)).append(char(ZDLE)).append(char(crc32 ? ZBIN32 : ZBIN));
    const QByteArray bytes = HeaderBytes(h);
    esc.append(out, bytes.constData(), bytes.size());
    AppendCrc(out, bytes, crc32, esc);
    return out;
}

void AppendSubpacket(QByteArray& out, const char* data, qsizetype len, quint8 frameEnd, bool crc32,
                     Escaper& esc)
{
    esc.append(out, data, len);
    // The frame end follows a raw ZDLE so the decoder can tell it from data, yet the CRC covers it
    // as a plain byte.
    out.append(char(ZDLE)).append(char(frameEnd));
    QByteArray covered(data, len);
    covered.append(char(frameEnd));
    AppendCrc(out, covered, crc32, esc);
}

QByteArray CancelSequence()
{
    return QByteArray(8, char(ZDLE)) + QByteArray(8, '\b');
}

void Decoder::expectSubpacket()
{
    state_ = State::Subpacket;
    crc32_ = header_.format == HeaderFormat::Bin32;
    escaped_ = false;
    if (payload_.capacity() < kMaxSubpacket)
        payload_.reserve(kMaxSubpacket);
    // Forces startPayload() to empty the buffer even if the previous payload was never delivered.
    payloadDelivered_ = true; // what payload_ holds is no longer wanted
    startPayload();
}

void Decoder::startPayload()
{
    // Called before each data byte, it resets only after a payload has been handed out, so
    // payload() stays readable after a Subpacket event until the next subpacket's first byte
    // arrives.
    if (!payloadDelivered_)
        return;
    payload_.resize(0); // keeps the reserved capacity
    // The CRC-32 register starts at all ones and is inverted in finishSubpacket(); CRC-16 starts
    // at zero.
    payloadCrc_ = crc32_ ? 0xFFFFFFFFu : 0u;
    payloadDelivered_ = false;
}

void Decoder::appendPayload(const char* data, qsizetype len)
{
    payload_.append(data, len);
    payloadCrc_ = crc32_ ? Crc32Update(payloadCrc_, data, len)
                         : Crc16Update(quint16(payloadCrc_), data, len);
}

void Decoder::hunt()
{
    state_ = State::Hunt;
    escaped_ = false;
}

Decoder::Unescaped Decoder::unescape(quint8 c, quint8& out)
{
    // Flow-control bytes are dropped anywhere, even right after a ZDLE, and leave escaped_
    // unchanged.
    if (IsFlowControl(c))
        return Unescaped::Pending; // flow control inserted by the line, never data
    if (!escaped_) {
        if (c == ZDLE) {
            escaped_ = true;
            return Unescaped::Pending;
        }
        out = c;
        return Unescaped::Byte;
    }
    // A doubled ZDLE keeps the escape pending, so a run of CANs is never decoded as data.
    if (c == ZDLE)
        return Unescaped::Pending; // part of a cancel run
    escaped_ = false;
    if (IsFrameEnd(c)) {
        out = c;
        return Unescaped::FrameEnd;
    }
    if (c == ZRUB0)
        out = 0x7F;
    else if (c == ZRUB1)
        out = 0xFF;
    else if ((c & 0x60) == 0x40)
        out = c ^ 0x40;
    else
        return Unescaped::Invalid;
    return Unescaped::Byte;
}

Decoder::Event Decoder::push(quint8 c)
{
    // Checked before any state, so five ZDLE in a row cancel whether hunting, in a header or in
    // data.
    if (c == ZDLE) {
        if (++cancelRun_ >= 5) {
            cancelRun_ = 0;
            hunt();
            return Event::Cancel;
        }
    } else {
        cancelRun_ = 0;
    }

    quint8 b = 0;
    switch (state_) {
    case State::Hunt:
        if (c == ZPAD)
            state_ = State::HuntPad;
        else
            ++skipped_;
        return Event::None;
    case State::HuntPad:
        if (c == ZDLE)
            state_ = State::HuntDle;
        else if (c != ZPAD)
            state_ = State::Hunt;
        // Bytes after the first ZPAD of a header that is found also add to skipped_; a caller can
        // discard that count once the header arrives.
        ++skipped_;
        return Event::None;
    case State::HuntDle:
        ++skipped_;
        field_.clear();
        escaped_ = false;
        if (c == ZHEX) {
            header_.format = HeaderFormat::Hex;
            state_ = State::HexHeader;
        } else if (c == ZBIN || c == ZBIN32) {
            header_.format = c == ZBIN ? HeaderFormat::Bin16 : HeaderFormat::Bin32;
            state_ = State::BinHeader;
        } else if (c != ZDLE) {
            // A ZPAD may begin a new header at once, a further ZDLE keeps waiting for the format
            // byte, anything else restarts the hunt.
            state_ = c == ZPAD ? State::HuntPad : State::Hunt;
        }
        return Event::None;
    case State::HexHeader:
        if (IsFlowControl(c))
            return Event::None;
        if (HexValue(c) < 0) {
            hunt();
            return Event::BadHeader;
        }
        field_.append(char(c));
        // 14 hex digits are 7 bytes: type, four arguments and a CRC-16.
        return field_.size() == 14 ? finishHexHeader() : Event::None;
    case State::BinHeader:
        switch (unescape(c, b)) {
        case Unescaped::Pending:
            return Event::None;
        case Unescaped::Byte:
            field_.append(char(b));
            // Binary headers are five bytes plus 2 or 4 CRC bytes, counted after unescaping.
            return field_.size() == (header_.format == HeaderFormat::Bin32 ? 9 : 7)
                       ? finishBinaryHeader()
                       : Event::None;
        default:
            hunt();
            return Event::BadHeader;
        }
    case State::Subpacket:
        // Up to two CR or LF bytes, high bit ignored, are skipped right after a hex header; the
        // first other byte ends that allowance and is decoded as data.
        if (hexTrailer_ > 0) {
            --hexTrailer_;
            if ((c & 0x7F) == '\r' || (c & 0x7F) == '\n')
                return Event::None; // the CR LF that ends a hex header before its subpacket
            hexTrailer_ = 0;
        }
        startPayload();
        switch (unescape(c, b)) {
        case Unescaped::Pending:
            return Event::None;
        case Unescaped::Byte:
            // Checked before appending, so exactly kMaxSubpacket bytes fit and one more gives
            // BadSubpacket.
            if (payload_.size() >= kMaxSubpacket) {
                hunt();
                return Event::BadSubpacket;
            }
            appendPayload(reinterpret_cast<const char*>(&b), 1);
            return Event::None;
        case Unescaped::FrameEnd:
            frameEnd_ = b;
            crcBytes_.clear();
            state_ = State::SubpacketCrc;
            return Event::None;
        case Unescaped::Invalid:
            hunt();
            return Event::BadSubpacket;
        }
        return Event::None;
    case State::SubpacketCrc:
        switch (unescape(c, b)) {
        case Unescaped::Pending:
            return Event::None;
        case Unescaped::Byte:
            crcBytes_.append(char(b));
            return crcBytes_.size() == (crc32_ ? 4 : 2) ? finishSubpacket() : Event::None;
        default:
            hunt();
            return Event::BadSubpacket;
        }
    }
    return Event::None;
}

// Appends the bytes before the next ZDLE or flow-control byte as subpacket data, within the size
// limit; takes nothing unless plain data is what push() would collect next.
qsizetype Decoder::takePlainRun(const char* data, qsizetype len)
{
    // Only where push() would simply append the byte: in data, outside an escape and past a hex
    // header's line end.
    if (state_ != State::Subpacket || escaped_ || hexTrailer_ > 0)
        return 0;
    // A delivered payload will be emptied by startPayload(), so the whole limit is free.
    const qsizetype room = payloadDelivered_ ? kMaxSubpacket : kMaxSubpacket - payload_.size();
    const qsizetype limit = std::min(len, room);
    qsizetype n = 0;
    while (n < limit && !kRunEnds[quint8(data[n])])
        ++n;
    if (n == 0)
        return 0;
    startPayload();
    appendPayload(data, n);
    cancelRun_ = 0;
    return n;
}

Decoder::Event Decoder::push(const char* data, qsizetype len, qsizetype& used)
{
    used = 0;
    while (used < len) {
        // Plain runs take the fast path, then exactly one byte goes through push() so escapes,
        // frame ends and the size limit follow the single-byte rules.
        used += takePlainRun(data + used, len - used);
        if (used == len)
            break;
        const Event e = push(quint8(data[used++]));
        // Returns at the first event so the caller can act on it, e.g. call expectSubpacket(),
        // before the next byte is decoded.
        if (e != Event::None)
            return e;
    }
    return Event::None;
}

Decoder::Event Decoder::finishHexHeader()
{
    QByteArray bytes(7, '\0');
    for (int i = 0; i < 7; ++i)
        bytes[i] = char(HexValue(quint8(field_[2 * i])) << 4 | HexValue(quint8(field_[2 * i + 1])));
    hunt();
    // Set even when the CRC fails; it only matters if expectSubpacket() follows.
    hexTrailer_ = 2;
    if (!HeaderCrcMatches(bytes, false))
        return Event::BadHeader;
    header_.type = quint8(bytes[0]);
    for (int i = 0; i < 4; ++i)
        header_.arg[i] = quint8(bytes[i + 1]);
    return Event::Header;
}

Decoder::Event Decoder::finishBinaryHeader()
{
    hunt();
    hexTrailer_ = 0;
    const bool crc32 = header_.format == HeaderFormat::Bin32;
    if (!HeaderCrcMatches(field_, crc32))
        return Event::BadHeader;
    header_.type = quint8(field_[0]);
    for (int i = 0; i < 4; ++i)
        header_.arg[i] = quint8(field_[i + 1]);
    return Event::Header;
}

Decoder::Event Decoder::finishSubpacket()
{
    const char end = char(frameEnd_);
    const quint32 crc = crc32_ ? ~Crc32Update(payloadCrc_, &end, 1)
                               : Crc16Update(quint16(payloadCrc_), &end, 1);
    if (!CrcMatches(crc, crcBytes_, crc32_)) {
        hunt();
        return Event::BadSubpacket;
    }
    // ZCRCG and ZCRCQ keep the decoder in data for the next subpacket of the same frame; ZCRCE and
    // ZCRCW end the frame and return to hunting.
    if (frameEnd_ == ZCRCE || frameEnd_ == ZCRCW)
        hunt();
    else
        state_ = State::Subpacket;
    payloadDelivered_ = true;
    return Event::Subpacket;
}

} // namespace zq::zmodem
