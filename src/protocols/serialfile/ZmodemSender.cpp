// ZMODEM send state machine on top of the frame encoder and decoder.
#include "protocols/serialfile/ZmodemSender.h"

#include <QFileInfo>

namespace zq {

using namespace zmodem;

namespace {
// Read size per subpacket and the size of pump's stack buffer, so each data subpacket carries at
// most 1024 file bytes.
constexpr qint64 kChunk = 1024;
// pump stops once pos_ - acked_ reaches this, so no more than 32 KB goes out beyond the receiver's
// last confirmed position until a ZACK or ZRPOS moves acked_.
constexpr quint32 kWindow = 32 * 1024;     // unacknowledged data allowed on the line
constexpr quint32 kQueryEvery = 8 * 1024;  // a ZCRCQ this often keeps ZACKs coming
// Written into the ZFILE info in octal, so it appears there as "100644".
constexpr int kMtimeMode = 0100644;
} // namespace

ZmodemSender::ZmodemSender(const QString& localPath, WriteFn write, Timing timing)
    : FileTransfer(Direction::Send, localPath, std::move(write), timing)
{
}

void ZmodemSender::begin()
{
    // Sent as a hex header; handleSilence calls begin again while still in WaitRinit, so the
    // request repeats until a ZRINIT arrives.
    sendToPeer(EncodeHexHeader(Header::withPosition(ZRQINIT, 0)));
}

qsizetype ZmodemSender::handleBytes(const char* data, qsizetype len)
{
    for (qsizetype i = 0; i < len; ++i) {
        switch (decoder_.push(quint8(data[i]))) {
        case Decoder::Event::Header:
            onHeader(decoder_.header());
            break;
        case Decoder::Event::Cancel:
            fail(QStringLiteral("Cancelled by the receiver"), false);
            break;
        default:
            break; // a damaged answer is repeated by the receiver or by our retry
        }
        // Bytes after the one that ended the transfer are reported as unconsumed by returning only
        // the count taken so far.
        if (finished())
            return i + 1;
    }
    return len;
}

void ZmodemSender::onHeader(const Header& h)
{
    switch (h.type) {
    case ZRINIT:
        if (state_ == State::WaitRinit) {
            const quint8 flags = h.arg[ZF0];
            crc32_ = flags & CANFC32;
            esc_ = Escaper(flags & ESCCTL);
            // Buffer size from the first two argument bytes, low byte first: arg[0]=0x00 and
            // arg[1]=0x04 give 1024; 0 means the receiver can stream without ZCRCW stops.
            rxBufLimit_ = quint32(h.arg[0]) | quint32(h.arg[1]) << 8;
            sendFileHeader();
        } else if (state_ == State::WaitEofAck) {
            sendFin();
        }
        break;
    case ZRPOS:
        // Before the file is offered or after ZFIN there is no data stream to reposition, so a
        // ZRPOS is ignored.
        if (state_ == State::WaitRinit || state_ == State::WaitFinAck)
            break;
        if (h.position() > quint64(fileSize())) {
            fail(QStringLiteral("The receiver asked for a position beyond the end of the file"), true);
            break;
        }
        // The receiver holds everything before the requested position, so that becomes the
        // acknowledged point for the window and the progress.
        acked_ = h.position();
        startDataAt(h.position());
        break;
    case ZACK:
        // Stale or out-of-range ZACKs (at or below acked_, or beyond what was sent) leave acked_
        // unchanged.
        if (h.position() > acked_ && h.position() <= pos_) {
            acked_ = h.position();
            setProgress(acked_);
        }
        // After a ZCRCW the sender waits; only a ZACK for exactly pos_ opens the next ZDATA frame.
        if (state_ == State::WaitFrameAck && h.position() == pos_)
            startDataAt(pos_);
        else if (state_ == State::Streaming)
            pump();
        break;
    case ZNAK:
        if (state_ == State::WaitFilePos)
            sendFileHeader();
        else if (state_ == State::WaitEofAck)
            sendEof();
        else if (state_ == State::WaitFinAck)
            sendFin();
        break;
    case ZSKIP:
        fail(QStringLiteral("The receiver refused the file"), false);
        break;
    case ZFIN:
        if (state_ == State::WaitFinAck) {
            sendToPeer(QByteArrayLiteral("OO"));
            succeed();
        }
        break;
    case ZCAN:
    case ZABORT:
    case ZFERR:
        fail(QStringLiteral("Cancelled by the receiver"), false);
        break;
    default:
        break;
    }
}

void ZmodemSender::sendFileHeader()
{
    const QFileInfo info(file().fileName());
    QByteArray subpacket = info.fileName().toLatin1();
    subpacket.append('\0');
    // Info after the name: size, mtime in octal, mode, "0 1", size again; a 5000-byte file gives
    // "5000 <mtime> 100644 0 1 5000".
    subpacket.append(QByteArray::number(fileSize()) + ' '
                     + QByteArray::number(info.lastModified().toSecsSinceEpoch(), 8) + ' '
                     + QByteArray::number(kMtimeMode, 8) + " 0 1 " + QByteArray::number(fileSize()));
    subpacket.append('\0');
    QByteArray out = EncodeBinaryHeader(Header::withFlags(ZFILE, ZCBIN), crc32_, esc_);
    AppendSubpacket(out, subpacket.constData(), subpacket.size(), ZCRCW, crc32_, esc_);
    sendToPeer(out);
    state_ = State::WaitFilePos;
    setPhase(QStringLiteral("Offering %1").arg(info.fileName()));
}

void ZmodemSender::startDataAt(quint32 pos)
{
    QByteArray out;
    if (frameOpen_) // end the frame in flight so the receiver looks for our next header
        AppendSubpacket(out, nullptr, 0, ZCRCE, crc32_, esc_);
    if (!file().seek(pos)) {
        fail(QStringLiteral("Cannot read %1").arg(file().fileName()), true);
        return;
    }
    pos_ = pos;
    // Resetting frameStart_ and lastQuery_ makes the buffer-limit and ZCRCQ spacing count from the
    // new frame's start.
    frameStart_ = pos;
    lastQuery_ = pos;
    out += EncodeBinaryHeader(Header::withPosition(ZDATA, pos), crc32_, esc_);
    sendToPeer(out);
    frameOpen_ = true;
    state_ = State::Streaming;
    setProgress(acked_);
    pump();
}

void ZmodemSender::pump()
{
    QByteArray out;
    char buffer[kChunk];
    while (state_ == State::Streaming && pos_ - acked_ < kWindow) {
        const qint64 n = file().read(buffer, kChunk);
        if (n < 0) {
            fail(QStringLiteral("Cannot read %1").arg(file().fileName()), true);
            return;
        }
        const quint32 next = pos_ + quint32(n);
        quint8 end = ZCRCG;
        // End of file wins over a buffer stop: with rxBufLimit_ 4096 and frameStart_ 0, next 3072
        // gives 3072+1024 = 4096, not over, so ZCRCG; next 4096 gives 5120, so ZCRCW.
        if (next >= quint64(fileSize()))
            end = ZCRCE;
        else if (rxBufLimit_ && next - frameStart_ + kChunk > rxBufLimit_)
            end = ZCRCW;
        else if (next - lastQuery_ >= kQueryEvery)
            end = ZCRCQ;
        AppendSubpacket(out, buffer, n, end, crc32_, esc_);
        pos_ = next;
        if (end == ZCRCQ)
            lastQuery_ = next;
        // ZCRCE closes the frame, and the ZEOF follows at once in the same call.
        if (end == ZCRCE) {
            frameOpen_ = false;
            sendToPeer(out);
            sendEof();
            return;
        }
        // Leaving Streaming ends the loop; the gathered subpackets still go out below.
        if (end == ZCRCW) {
            frameOpen_ = false;
            state_ = State::WaitFrameAck;
        }
    }
    sendToPeer(out);
}

void ZmodemSender::sendEof()
{
    // ZEOF carries the file size; the receiver compares it with what it has written.
    sendToPeer(EncodeBinaryHeader(Header::withPosition(ZEOF, quint32(fileSize())), crc32_, esc_));
    state_ = State::WaitEofAck;
}

void ZmodemSender::sendFin()
{
    // Progress is set to the full size, since ZEOF was accepted.
    setProgress(fileSize());
    sendToPeer(EncodeHexHeader(Header::withPosition(ZFIN, 0)));
    state_ = State::WaitFinAck;
}

void ZmodemSender::handleSilence()
{
    switch (state_) {
    case State::WaitRinit:
        // Repeats the ZRQINIT.
        begin();
        break;
    case State::WaitFilePos:
        sendFileHeader();
        break;
    case State::Streaming:
    case State::WaitFrameAck:
        startDataAt(acked_); // an acknowledgement was lost; the receiver corrects us with ZRPOS
        break;
    case State::WaitEofAck:
        sendEof();
        break;
    case State::WaitFinAck:
        sendFin();
        break;
    }
}

} // namespace zq
