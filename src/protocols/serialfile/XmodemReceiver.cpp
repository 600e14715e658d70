// XMODEM/YMODEM receive state machine.
#include "protocols/serialfile/XmodemReceiver.h"

#include "protocols/serialfile/XmodemBlocks.h"

#include <utility>

namespace zq {

using namespace xmodem;

// A batch (YMODEM) receiver first waits for header block 0; a plain XMODEM one goes straight to
// data blocks.
XmodemReceiver::XmodemReceiver(bool batch, const QString& localPath, WriteFn write, Timing timing)
    : FileTransfer(Direction::Receive, localPath, std::move(write), timing),
      batch_(batch),
      state_(batch ? State::WaitHeader : State::WaitData)
{
    // blockGap_ calls onQuiet() once the line has been silent this long while a block is partial
    // or a resync waits.
    blockGap_.setSingleShot(true);
    blockGap_.setInterval(kBlockGapMs);
    connect(&blockGap_, &QTimer::timeout, this, &XmodemReceiver::onQuiet);
}

void XmodemReceiver::begin()
{
    askToStart();
}

// While resyncing, answers are held and only the latest is kept; a newer answer also clears
// resyncDamage_, since a whole block replaces the damaged one.
void XmodemReceiver::reply(const QByteArray& answer)
{
    if (!resync_) {
        sendToPeer(answer);
        return;
    }
    kept_ = answer;
    resyncDamage_ = false;
}

// Answers are withheld until the line goes quiet (onQuiet, then answerResync); resyncBytes_ counts
// the backlog and resyncClock_ times out a line that never goes quiet.
void XmodemReceiver::startResync()
{
    resync_ = true;
    kept_.clear();
    resyncDamage_ = false;
    resyncBytes_ = 0;
    resyncClock_.start();
    blockGap_.start();
}

void XmodemReceiver::answerResync()
{
    if (kept_.isEmpty())
        return; // nothing whole has come since: the sender still owes its transmission
    resync_ = false;
    // The damage is counted only now; if that reaches the limit, countError() has already failed
    // the transfer and nothing is sent.
    if (resyncDamage_ && !countError(QStringLiteral("damaged block")))
        return;
    sendToPeer(std::exchange(kept_, {}));
}

void XmodemReceiver::askToStart()
{
    reply(CRCREQ);
}

bool XmodemReceiver::countError(const QString& what)
{
    // errors_ counts errors in a row and is reset by a good block; the kMaxErrors-th one fails the
    // transfer and tells the peer.
    if (++errors_ < kMaxErrors)
        return true;
    fail(QStringLiteral("%1 errors in a row (last: %2)").arg(errors_).arg(what), true);
    return false;
}

qsizetype XmodemReceiver::handleBytes(const char* data, qsizetype len)
{
    if (resync_ && resyncClock_.hasExpired(timing().retryMs)) {
        // The line never went quiet: noise, answered as a silence would be.
        resyncClock_.start();
        if (!countError(QStringLiteral("line noise")))
            return 0;
        // Resends the kept answer, or asks again with NAK during data and with 'C' otherwise.
        sendToPeer(kept_.isEmpty() ? QByteArray(1, state_ == State::Data ? NAK : CRCREQ) : std::exchange(kept_, {}));
    }
    for (qsizetype i = 0; i < len; ++i) {
        const char c = data[i];
        // Only bytes beyond kResyncBacklog count as fresh errors; those before are taken as the
        // backlog sent ahead of our NAK.
        const bool pastBacklog = resync_ && ++resyncBytes_ > kResyncBacklog;
        if (buf_.isEmpty()) {
            if (c == SOH || c == STX) {
                buf_.append(c);
                cancelRun_ = 0;
                eotOnce_ = false;
            } else if (c == CAN) {
                // Two CAN in a row between blocks end the transfer without a cancel back to the
                // sender.
                if (++cancelRun_ >= 2)
                    fail(QStringLiteral("Cancelled by the sender"), false);
            } else {
                cancelRun_ = 0;
                if (c == EOT) {
                    onEot();
                } else {
                    // Anything else between blocks is line noise; a sender repeats its EOT
                    // with nothing in between.
                    eotOnce_ = false;
                    // Noise is counted once per kNoiseRun stray bytes, and not at all while a
                    // resync is still reading its backlog.
                    if ((!resync_ || pastBacklog) && ++noise_ >= kNoiseRun) {
                        noise_ = 0;
                        countError(QStringLiteral("line noise"));
                    }
                }
            }
        } else {
            buf_.append(c);
            const qsizetype size = buf_.at(0) == STX ? 1024 : 128;
            // A block is whole at header, number, complement, data and two CRC bytes: 133 bytes
            // for SOH, 1029 for STX; only CRC-16 is checked, never the 8-bit sum.
            if (buf_.size() == size + 5) {
                const QByteArray block = buf_;
                buf_.clear();
                const quint8 number = quint8(block.at(1));
                if (quint8(block.at(2)) != quint8(~number)
                    || !BlockCrcMatches(block.constData() + 3, size, block.constData() + 3 + size)) {
                    // Whatever else is on its way is read and dropped before the NAK.
                    if (resync_) {
                        kept_ = QByteArray(1, NAK);
                        resyncDamage_ = true; // counted when answered
                        if (pastBacklog)
                            countError(QStringLiteral("damaged block"));
                    } else if (countError(QStringLiteral("damaged block"))) {
                        startResync();
                        kept_ = QByteArray(1, NAK);
                    }
                } else {
                    errors_ = 0;
                    noise_ = 0;
                    onBlock(number, block.mid(3, size));
                }
            }
        }
        // Returns the bytes consumed so that FileTransfer keeps the rest as leftover.
        if (finished()) {
            blockGap_.stop();
            return i + 1;
        }
    }
    if (buf_.isEmpty() && !resync_)
        blockGap_.stop();
    else
        blockGap_.start();
    return len;
}

bool XmodemReceiver::endsInCancel() const
{
    qsizetype end = buf_.size();
    // Trailing backspaces are skipped, so a partial block ending in CAN CAN BS BS still counts as
    // a cancel.
    while (end > 0 && buf_.at(end - 1) == '\b')
        --end;
    int cans = 0;
    while (end > 0 && buf_.at(end - 1) == CAN) {
        --end;
        ++cans;
    }
    return cans >= 2;
}

void XmodemReceiver::onQuiet()
{
    if (finished())
        return;
    if (!buf_.isEmpty()) {
        const bool cancelled = endsInCancel();
        buf_.clear();
        if (cancelled) {
            fail(QStringLiteral("Cancelled by the sender"), false);
            return;
        }
        // A block cut short during a resync becomes a NAK only if no whole answer is already held.
        if (resync_) {
            if (kept_.isEmpty()) {
                kept_ = QByteArray(1, NAK);
                resyncDamage_ = true;
            }
        } else {
            if (!countError(QStringLiteral("block cut short")))
                return;
            // The rest may only be held up on the line: what comes next is read before
            // anything more is answered.
            sendToPeer(QByteArray(1, NAK));
            startResync();
            return;
        }
    }
    if (resync_)
        answerResync();
}

void XmodemReceiver::onBlock(quint8 number, const QByteArray& data)
{
    if (state_ == State::WaitHeader) {
        if (number == 0)
            onHeaderBlock(data);
        else
            reply(NAK);
        return;
    }
    // The subtraction wraps in quint8: with expected_ at 0 a repeat is block 255.
    if (number == quint8(expected_ - 1)) {
        reply(ACK); // a repeat: our acknowledgement was lost
        return;
    }
    // Only when the declared size has been fully written.
    if (number == 0 && batch_ && fileSize() >= 0 && written_ >= fileSize()) {
        // The sender took an ACK for its EOT: the file is whole, and this is the next header.
        file().close();
        fileDone_ = true;
        state_ = State::WaitHeader;
        onHeaderBlock(data);
        return;
    }
    if (number != expected_) {
        fail(QStringLiteral("Block %1 arrived where block %2 was due").arg(number).arg(expected_),
             true);
        return;
    }
    qint64 take = data.size();
    // The write is clipped to the declared size: size 1000, 896 written, a 128-byte block writes
    // 104, dropping the padding; without a size the whole block, padding included, is written.
    if (fileSize() >= 0)
        take = qBound<qint64>(0, fileSize() - written_, take);
    // Files after the first in a batch are acknowledged but never written.
    if (!extraFile_ && take > 0 && file().write(data.constData(), take) != take) {
        failWriting();
        return;
    }
    written_ += take;
    ++expected_;
    state_ = State::Data;
    eotOnce_ = false;
    if (!extraFile_)
        setProgress(written_);
    reply(ACK);
}

void XmodemReceiver::onHeaderBlock(const QByteArray& data)
{
    const qsizetype nul = data.indexOf('\0');
    const QByteArray name = data.left(nul);
    if (name.isEmpty()) { // the empty block 0 ends the batch
        resync_ = false;
        reply(ACK);
        if (fileDone_)
            succeed();
        else
            fail(QStringLiteral("The sender ended the batch without a file"), false);
        return;
    }
    // Any file after the first is drained without touching the local file or the progress.
    extraFile_ = fileDone_;
    if (!extraFile_) {
        setRemoteName(QString::fromLatin1(name));
        const QByteArray fields = data.mid(nul + 1);
        bool ok = false;
        // The size is the text up to the first space of the next field, e.g. "12345 ..." gives
        // 12345; an unreadable or negative size leaves the size unknown.
        const qint64 size = fields.left(fields.indexOf('\0')).split(' ').constFirst().toLongLong(&ok);
        if (ok && size >= 0)
            setFileSize(size);
        setProgress(0);
    }
    expected_ = 1;
    written_ = 0;
    eotOnce_ = false;
    state_ = State::WaitData;
    // ACK for the header, then 'C' to ask for block 1 in CRC mode.
    reply(QByteArray(1, ACK) + CRCREQ);
}

void XmodemReceiver::onEot()
{
    // An EOT before any header is ignored.
    if (state_ == State::WaitHeader)
        return;
    if (resync_) { // answered with a NAK once the line is quiet; the repeat then ends the file
        eotOnce_ = true;
        reply(NAK);
        return;
    }
    if (!eotOnce_) { // a lone EOT may be noise: the sender repeats a real one
        eotOnce_ = true;
        reply(NAK);
        return;
    }
    reply(ACK);
    if (!extraFile_) {
        file().close();
        fileDone_ = true;
    }
    // XMODEM ends at the file's end; YMODEM asks for the next header.
    if (!batch_) {
        succeed();
        return;
    }
    state_ = State::WaitHeader;
    askToStart();
}

void XmodemReceiver::handleSilence()
{
    // A partial block is dropped, the last request repeated, and the answer to what follows waits
    // for a quiet line.
    buf_.clear();
    sendToPeer(QByteArray(1, state_ == State::Data ? NAK : CRCREQ));
    startResync();
}

} // namespace zq
