// XMODEM/YMODEM send state machine.
#include "protocols/serialfile/XmodemSender.h"

#include "protocols/serialfile/XmodemBlocks.h"

#include <QFileInfo>

namespace zq {

using namespace xmodem;

namespace {
// Counts NAKs and answered silences alike; resend() gives up on the eleventh repeat in a row, and
// only an ACK of a data block or of the EOT resets the count.
constexpr int kMaxNaks = 10;
// Octal Unix mode of a regular file with owner read/write and read for everyone else, sent in the
// YMODEM header block.
constexpr int kMode = 0100644;
} // namespace

XmodemSender::XmodemSender(bool batch, const QString& localPath, WriteFn write, Timing timing)
    : FileTransfer(Direction::Send, localPath, std::move(write), timing), batch_(batch)
{
}

void XmodemSender::begin() {}

qsizetype XmodemSender::handleBytes(const char* data, qsizetype len)
{
    // Stops at the byte that finished the transfer and reports only the bytes up to it, so later
    // bytes are left untouched here.
    for (qsizetype i = 0; i < len; ++i) {
        onByte(data[i]);
        if (finished())
            return i + 1;
    }
    return len;
}

void XmodemSender::onByte(char c)
{
    // A single CAN is ignored; two in a row cancel, and any other byte breaks the run.
    if (c == CAN) {
        if (++cancelRun_ >= 2)
            fail(QStringLiteral("Cancelled by the receiver"), false);
        return;
    }
    cancelRun_ = 0;
    switch (state_) {
    case State::WaitStart:
        if (c == CRCREQ || c == NAK) {
            // The first request fixes the check for the whole transfer: "C" selects CRC-16 and NAK
            // the 8-bit sum for every later block.
            crc_ = c == CRCREQ;
            if (batch_)
                sendHeaderBlock();
            else
                sendNextBlock();
        }
        break;
    case State::HeaderSent:
        if (c == ACK)
            state_ = State::WaitDataStart; // the receiver's next "C" asks for the data
        else if (c == NAK)
            resend();
        break;
    case State::WaitDataStart:
        if (c == CRCREQ)
            sendNextBlock();
        break;
    case State::BlockSent:
        if (c == ACK) {
            naks_ = 0;
            confirmed_ = sent_;
            setProgress(confirmed_);
            sendNextBlock();
        } else if (c == NAK) {
            resend();
        }
        break;
    case State::EotSent:
        if (c == ACK) {
            naks_ = 0;
            if (batch_)
                state_ = State::WaitEndStart;
            else
                succeed();
        } else if (c == NAK) {
            resend();
        }
        break;
    case State::WaitEndStart:
        if (c == CRCREQ)
            sendEnd();
        break;
    case State::EndSent:
        if (c == ACK)
            succeed();
        else if (c == NAK)
            resend();
        break;
    }
}

void XmodemSender::transmit(State next)
{
    sendToPeer(last_);
    state_ = next;
}

void XmodemSender::resend()
{
    if (++naks_ > kMaxNaks) {
        fail(QStringLiteral("The receiver rejected a block %1 times").arg(kMaxNaks), true);
        return;
    }
    sendToPeer(last_);
}

void XmodemSender::sendHeaderBlock()
{
    const QFileInfo info(file().fileName());
    // Block 0 carries the bare file name and a NUL, then the decimal size, the octal modification
    // time in seconds and the octal mode, separated by spaces.
    QByteArray meta = info.fileName().toLatin1();
    meta.append('\0');
    meta.append(QByteArray::number(fileSize()) + ' '
                + QByteArray::number(info.lastModified().toSecsSinceEpoch(), 8) + ' '
                + QByteArray::number(kMode, 8));
    last_ = EncodeBlock(0, meta, crc_, '\0');
    transmit(State::HeaderSent);
    setProgress(0);
}

void XmodemSender::sendNextBlock()
{
    // Asks for 1024 bytes unless at most 128 remain: a 1100-byte file goes as one 1024-byte block,
    // then a 128-byte request that returns the last 76 bytes.
    const QByteArray data = file().read(fileSize() - sent_ > 128 ? 1024 : 128);
    // An empty read before fileSize() bytes have gone means the file could not be read; an empty
    // read at the end sends EOT instead.
    if (data.isEmpty() && sent_ < fileSize()) {
        fail(QStringLiteral("Cannot read %1").arg(file().fileName()), true);
        return;
    }
    if (data.isEmpty()) {
        last_ = QByteArray(1, EOT);
        transmit(State::EotSent);
        return;
    }
    sent_ += data.size();
    last_ = EncodeBlock(++number_, data, crc_);
    transmit(State::BlockSent);
}

void XmodemSender::sendEnd()
{
    last_ = EncodeBlock(0, QByteArray(), crc_, '\0');
    transmit(State::EndSent);
}

void XmodemSender::handleSilence()
{
    // Silence while waiting for a "C" or NAK just keeps waiting; in any other state the last
    // transmission is repeated and counts like a NAK.
    if (state_ != State::WaitStart && state_ != State::WaitDataStart
        && state_ != State::WaitEndStart)
        resend();
}

} // namespace zq
