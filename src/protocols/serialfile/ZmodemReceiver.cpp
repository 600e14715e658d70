// ZMODEM receive state machine on top of the frame decoder.
#include "protocols/serialfile/ZmodemReceiver.h"

namespace zq {

using namespace zmodem;

ZmodemReceiver::ZmodemReceiver(const QString& localPath, WriteFn write, Timing timing)
    : FileTransfer(Direction::Receive, localPath, std::move(write), timing)
{
}

void ZmodemReceiver::begin()
{
    sendRinit();
}

void ZmodemReceiver::sendHeader(quint8 type, quint32 pos)
{
    sendToPeer(EncodeHexHeader(Header::withPosition(type, pos)));
}

void ZmodemReceiver::sendRinit()
{
    // Announces full duplex, overlapped I/O and CRC-32; escaping of control characters is not
    // asked for.
    sendToPeer(EncodeHexHeader(Header::withFlags(ZRINIT, CANFDX | CANOVIO | CANFC32)));
}

void ZmodemReceiver::requestResend(bool keepReading)
{
    // While set, countNoise() charges skipped bytes to backlog_ first and onEof() treats a ZEOF at
    // another position as stale.
    resendAsked_ = true;
    if (!keepReading) {
        state_ = State::WaitData;
        decoder_.hunt();
    }
    // Whatever the sender had sent before it reads the ZRPOS still comes; it cannot be more
    // than the rest of the file, escaped.
    const qint64 size = fileSize();
    // For size 10000 and pos_ 4000 the backlog is twice the 6000 missing bytes, since each byte
    // may arrive escaped, plus sixteen noise runs; an unknown size uses a fixed backlog.
    backlog_ = size >= 0 ? 2 * qMax<qint64>(0, size - qint64(pos_)) + kNoiseRun * 16 : kUnknownSizeBacklog;
    sendHeader(ZRPOS, pos_);
}

bool ZmodemReceiver::countError(const char* what)
{
    // errors_ is reset by each good header or subpacket, so kMaxErrors failures must come in a
    // row.
    if (++errors_ < kMaxErrors)
        return true;
    fail(QStringLiteral("%1 errors in a row (last: %2)").arg(errors_).arg(QLatin1String(what)), true);
    return false;
}

void ZmodemReceiver::countNoise()
{
    qint64 skipped = decoder_.takeSkipped();
    if (resendAsked_) {
        const qint64 backlog = qMin(skipped, backlog_);
        backlog_ -= backlog;
        skipped -= backlog;
    }
    noise_ += skipped;
    // Each full kNoiseRun of skipped bytes beyond the backlog is one error; the loop stops once an
    // error ends the transfer.
    while (noise_ >= kNoiseRun && !finished()) {
        noise_ -= kNoiseRun;
        countError("line noise");
    }
}

qsizetype ZmodemReceiver::handleBytes(const char* data, qsizetype len)
{
    qsizetype i = 0;
    while (i < len) {
        qsizetype used = 0;
        const Decoder::Event event = decoder_.push(data + i, len - i, used);
        i += used;
        switch (event) {
        case Decoder::Event::None:
            countNoise();
            break;
        case Decoder::Event::Header:
        case Decoder::Event::Subpacket:
            errors_ = 0;
            noise_ = 0;
            // Bytes skipped before a good frame are not counted as noise.
            decoder_.takeSkipped();
            if (event == Decoder::Event::Header)
                onHeader(decoder_.header());
            else
                onSubpacket();
            break;
        case Decoder::Event::BadHeader:
        case Decoder::Event::BadSubpacket:
            countNoise();
            // Noise before the damage is counted first, and its errors may already have ended the
            // transfer.
            if (!finished() && countError(event == Decoder::Event::BadHeader ? "damaged header" : "damaged data"))
                onDamage();
            break;
        case Decoder::Event::Cancel:
            fail(QStringLiteral("Cancelled by the sender"), false);
            break;
        }
        if (finished())
            return i;
    }
    return len;
}

void ZmodemReceiver::onHeader(const Header& h)
{
    switch (h.type) {
    case ZRQINIT:
        if (state_ == State::WaitFile || state_ == State::WaitFin)
            sendRinit();
        break;
    case ZSINIT:
    case ZFILE:
        subpacketOf_ = h.type;
        // A ZFILE after the first file still has its subpacket read, so it can be answered with
        // ZSKIP.
        if (h.type == ZFILE && !fileDone_)
            state_ = State::FileInfo;
        decoder_.expectSubpacket();
        break;
    case ZDATA:
        if (fileDone_ || (state_ != State::WaitData && state_ != State::Data))
            break;
        if (h.position() <= pos_) { // earlier data again: what is already written is skipped
            resendAsked_ = false;
            framePos_ = h.position();
            state_ = State::Data;
            subpacketOf_ = ZDATA;
            decoder_.expectSubpacket();
        } else {
            // Data beyond pos_ would leave a hole in the file, so the sender is sent back to pos_.
            requestResend();
        }
        break;
    case ZEOF:
        onEof(h.position());
        break;
    case ZFIN:
        if (!fileDone_) {
            fail(QStringLiteral("The sender ended the session before the file was complete"), false);
            break;
        }
        // The session is over: the sender's "OO" and whatever else follows belong to the
        // owner's settle.
        sendHeader(ZFIN, 0);
        succeed();
        break;
    case ZCAN:
    case ZABORT:
        fail(QStringLiteral("Cancelled by the sender"), false);
        break;
    default:
        break; // remote commands and other requests are not served
    }
}

void ZmodemReceiver::onEof(quint32 pos)
{
    if (fileDone_) {
        sendRinit(); // our answer to the first ZEOF was lost
        return;
    }
    if (state_ != State::WaitData && state_ != State::Data)
        return;
    if (pos != pos_) {
        if (!resendAsked_)
            requestResend(); // data missing before the end
        return;             // otherwise a stale ZEOF from before our ZRPOS
    }
    // The file is closed only when ZEOF's position equals the bytes written.
    file().close();
    fileDone_ = true;
    state_ = State::WaitFin;
    setPhase(QStringLiteral("File received, closing"));
    sendRinit();
}

void ZmodemReceiver::onSubpacket()
{
    const QByteArray& payload = decoder_.payload();
    if (subpacketOf_ == ZSINIT) {
        sendHeader(ZACK, 1);
        return;
    }
    if (subpacketOf_ == ZFILE) {
        if (fileDone_) {
            sendHeader(ZSKIP, 0); // only the first file of a batch is taken
            return;
        }
        readFileInfo(payload);
        pos_ = 0;
        framePos_ = 0;
        setProgress(0);
        requestResend(); // ZRPOS 0: start of data
        // This ZRPOS 0 starts the data rather than repeating it, so no backlog is charged against
        // noise.
        resendAsked_ = false;
        return;
    }
    if (state_ != State::Data)
        return;
    // Already-written bytes are skipped: with pos_ 3000 and a ZDATA at 2048, a 1024-byte subpacket
    // has known 952, so 72 fresh bytes are written and pos_ and framePos_ both reach 3072.
    const qint64 known = qint64(pos_) - qint64(framePos_);
    framePos_ += quint32(payload.size());
    if (known < payload.size()) {
        const qsizetype fresh = payload.size() - known;
        if (file().write(payload.constData() + known, fresh) != fresh) {
            failWriting();
            return;
        }
        pos_ += quint32(fresh);
        setProgress(pos_);
    }
    const quint8 end = decoder_.frameEnd();
    // ZCRCQ and ZCRCW expect a ZACK with the position; after ZCRCE or ZCRCW the next ZDATA header
    // is awaited.
    if (end == ZCRCQ || end == ZCRCW)
        sendHeader(ZACK, pos_);
    if (end == ZCRCE || end == ZCRCW)
        state_ = State::WaitData;
}

void ZmodemReceiver::onDamage()
{
    switch (state_) {
    case State::WaitData:
    case State::Data:
        requestResend();
        break;
    case State::FileInfo:
        // Back to WaitFile with a ZNAK, so the sender repeats its ZFILE.
        state_ = State::WaitFile;
        sendHeader(ZNAK, 0);
        break;
    default:
        sendHeader(ZNAK, 0);
        break;
    }
}

void ZmodemReceiver::readFileInfo(const QByteArray& info)
{
    const qsizetype nul = info.indexOf('\0');
    // The name is everything before the first NUL, or the whole subpacket when there is none.
    setRemoteName(QString::fromLatin1(info.left(nul < 0 ? info.size() : nul)));
    if (nul < 0)
        return;
    const QByteArray rest = info.mid(nul + 1);
    const QByteArray fields = rest.left(rest.indexOf('\0')); // the whole rest when unterminated
    bool ok = false;
    // The first space-separated field is the decimal size; an unparsable or negative value leaves
    // fileSize() as it was.
    const qint64 size = fields.split(' ').constFirst().toLongLong(&ok);
    if (ok && size >= 0)
        setFileSize(size);
}

void ZmodemReceiver::handleSilence()
{
    // Waiting for a file or for the end repeats ZRINIT; a lost file-info subpacket is asked for
    // again with ZNAK.
    switch (state_) {
    case State::WaitFile:
    case State::WaitFin:
        sendRinit();
        break;
    case State::FileInfo:
        sendHeader(ZNAK, 0);
        break;
    case State::WaitData:
    case State::Data:
        // A quiet line is not damage: what the sender sent meanwhile may still arrive whole.
        requestResend(true);
        break;
    }
}

} // namespace zq
