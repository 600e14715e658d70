// The parts every transfer shares: the local file, the stall and retry timers, progress and
// status texts, and the single end of a transfer.
#include "protocols/serialfile/FileTransfer.h"

#include "protocols/serialfile/XmodemReceiver.h"
#include "protocols/serialfile/XmodemSender.h"
#include "protocols/serialfile/ZmodemFrames.h"
#include "protocols/serialfile/ZmodemReceiver.h"
#include "protocols/serialfile/ZmodemSender.h"

#include <QFileInfo>
#include <QPointer>

namespace zq {
namespace {
// Unforced publishStatus() calls within this many milliseconds of the last emitted status are
// dropped, so setProgress() gives at most four statusChanged() a second; phase changes and the end
// are forced through.
constexpr int kStatusIntervalMs = 250;
constexpr int kCancelRepeatMs = 1000;
} // namespace

// Zmodem gets its own engine; every other protocol goes to XmodemReceiver, in batch mode only for
// Ymodem, so Xmodem is the single-file mode.
std::unique_ptr<FileTransfer> FileTransfer::receive(Protocol protocol, const QString& localPath,
                                                    WriteFn write, Timing timing)
{
    if (protocol == Protocol::Zmodem)
        return std::make_unique<ZmodemReceiver>(localPath, std::move(write), timing);
    return std::make_unique<XmodemReceiver>(protocol == Protocol::Ymodem, localPath,
                                            std::move(write), timing);
}

std::unique_ptr<FileTransfer> FileTransfer::send(Protocol protocol, const QString& localPath,
                                                 WriteFn write, Timing timing)
{
    if (protocol == Protocol::Zmodem)
        return std::make_unique<ZmodemSender>(localPath, std::move(write), timing);
    return std::make_unique<XmodemSender>(protocol == Protocol::Ymodem, localPath, std::move(write),
                                          timing);
}

// Trimmed and lowercased first, so " YMODEM " matches and gives Protocol::Ymodem.
std::optional<FileTransfer::Protocol> FileTransfer::protocolFromName(const QString& name)
{
    const QString n = name.trimmed().toLower();
    if (n == QLatin1String("zmodem"))
        return Protocol::Zmodem;
    if (n == QLatin1String("ymodem"))
        return Protocol::Ymodem;
    if (n == QLatin1String("xmodem"))
        return Protocol::Xmodem;
    return std::nullopt;
}

FileTransfer::FileTransfer(Direction direction, const QString& localPath, WriteFn write,
                           Timing timing)
    : direction_(direction), write_(std::move(write)), timing_(timing), file_(localPath)
{
    // All three timers are single-shot: feed() restarts the stall and retry timers on every chunk,
    // and the retry handler rearms itself.
    stallTimer_.setSingleShot(true);
    retryTimer_.setSingleShot(true);
    cancelRepeatTimer_.setSingleShot(true);
    // The repeat runs after the transfer has ended, because finish() leaves this timer running;
    // isCancelPending() is true exactly while it waits.
    connect(&cancelRepeatTimer_, &QTimer::timeout, this, [this] {
        sendToPeer(zmodem::CancelSequence());
        emit cancelRepeated();
    });
    connect(&stallTimer_, &QTimer::timeout, this, [this] {
        // With the default stallMs of 60000 the reason reads "60 s"; the peer is told with the
        // cancel sequence.
        fail(QStringLiteral("No data from the other end for %1 s").arg(timing_.stallMs / 1000.0),
             true);
    });
    connect(&retryTimer_, &QTimer::timeout, this, [this] {
        if (finished_)
            return;
        // handleSilence() may itself end the transfer (an error limit reached), so the timer is
        // rearmed only if the transfer is still running.
        handleSilence();
        if (!finished_)
            retryTimer_.start(timing_.retryMs);
    });
}

FileTransfer::~FileTransfer() = default;

void FileTransfer::start()
{
    // A second start(), or one after finish(), returns at once instead of reopening the file.
    if (started_)
        return;
    started_ = true;
    const bool receiving = direction_ == Direction::Receive;
    const auto mode = receiving ? QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered
                                : QIODevice::ReadOnly;
    // On failure begin() never runs; fail() sends the cancel sequence and emits failed() from
    // inside start().
    if (!file_.open(mode)) {
        fail(QStringLiteral("Cannot open %1: %2").arg(file_.fileName(), file_.errorString()), true);
        return;
    }
    // A sender knows the size and name from its local file; a receiver learns them from the peer
    // through setFileSize() and setRemoteName().
    if (!receiving) {
        size_ = file_.size();
        remoteName_ = QFileInfo(file_.fileName()).fileName();
    }
    progress_.start((receiving ? QStringLiteral("receiving ") : QStringLiteral("sending "))
                    + QFileInfo(file_.fileName()).fileName());
    phase_ = receiving ? QStringLiteral("Waiting for the sender")
                       : QStringLiteral("Waiting for the receiver");
    // Armed before begin(), so a peer that never answers still ends in a retry and finally a stall
    // failure.
    stallTimer_.start(timing_.stallMs);
    retryTimer_.start(timing_.retryMs);
    publishStatus(true);
    begin();
}

void FileTransfer::feed(const QByteArray& bytesFromPeer)
{
    // Bytes before start() are dropped; bytes after the end are all kept for the owner.
    if (!isActive()) {
        if (finished_)
            leftover_.append(bytesFromPeer);
        return;
    }
    stallTimer_.start(timing_.stallMs);
    retryTimer_.start(timing_.retryMs);
    // A slot on a signal emitted inside handleBytes() may destroy this object, so nothing is
    // touched afterwards once the guard is null.
    QPointer<FileTransfer> self(this);
    const qsizetype used = handleBytes(bytesFromPeer.constData(), bytesFromPeer.size());
    if (!self)
        return;
    // If 100 bytes arrive and the transfer ends after consuming 60, the other 40 go to leftover_.
    if (finished_ && used < bytesFromPeer.size())
        leftover_.append(bytesFromPeer.mid(used));
}

void FileTransfer::abort()
{
    if (!isActive())
        return;
    // The cancel goes out before finish(), and for a sender it starts the repeat timer.
    cancelPeer();
    // A part left under the name the file was asked for would pass for the whole file.
    removePart_ = direction_ == Direction::Receive;
    // Aborted makes finish() emit only statusChanged(), neither completed() nor failed().
    finish(End::Aborted, {});
}

QString FileTransfer::statusText() const
{
    const bool receiving = direction_ == Direction::Receive;
    switch (end_) {
    case End::Completed:
        return QStringLiteral("%1 %2 bytes")
            .arg(receiving ? QStringLiteral("Received") : QStringLiteral("Sent"))
            .arg(bytes_);
    case End::Failed:
        return QStringLiteral("Transfer failed: %1").arg(failReason_);
    case End::Aborted:
        return QStringLiteral("Transfer aborted after %1 bytes").arg(bytes_);
    case End::None:
        break;
    }
    if (!started_)
        return QStringLiteral("Not started");
    // Until the first setProgress() starts the data clock, the phase text is shown.
    if (!dataClock_.isValid())
        return phase_;
    QString subject = receiving ? QStringLiteral("Receiving") : QStringLiteral("Sending");
    if (!remoteName_.isEmpty())
        subject += QLatin1Char(' ') + remoteName_;
    const qint64 ms = dataClock_.elapsed();
    // The rate is in bytes per second: 5000 bytes after 2000 ms give 2500; with 0 ms elapsed it is
    // -1.
    return TransferProgress::describe(subject, bytes_, size_, ms > 0 ? bytes_ * 1000 / ms : -1);
}

void FileTransfer::sendToPeer(const QByteArray& bytes)
{
    if (write_ && !bytes.isEmpty())
        write_(bytes);
}

void FileTransfer::setPhase(const QString& text)
{
    phase_ = text;
    publishStatus(true);
}

void FileTransfer::setProgress(qint64 bytes)
{
    // The clock starts at the first progress, so time spent waiting for the peer stays out of the
    // rate.
    if (!dataClock_.isValid())
        dataClock_.start();
    bytes_ = bytes;
    if (const std::optional<QString> line = progress_.update(bytes, size_))
        emit progressLine(*line);
    publishStatus(false);
}

void FileTransfer::succeed()
{
    finish(End::Completed, {});
}

void FileTransfer::fail(const QString& reason, bool tellPeer)
{
    // Once ended, later failures are ignored and send no second cancel.
    if (finished_)
        return;
    if (tellPeer)
        cancelPeer();
    finish(End::Failed, reason);
}

void FileTransfer::failWriting()
{
    // Set before fail() so that finish() removes the file after closing it.
    removePart_ = true;
    fail(QStringLiteral("Cannot write %1: %2").arg(file_.fileName(), file_.errorString()), true);
}

void FileTransfer::cancelPeer()
{
    sendToPeer(zmodem::CancelSequence());
    cancelledPeer_ = true;
    // A receiving transfer sends the cancel only once.
    if (direction_ == Direction::Send)
        cancelRepeatTimer_.start(kCancelRepeatMs);
}

void FileTransfer::finish(End how, const QString& reason)
{
    if (finished_)
        return;
    finished_ = true;
    started_ = true;
    end_ = how;
    failReason_ = reason;
    // cancelRepeatTimer_ is deliberately left running here so that a pending repeat still goes
    // out.
    stallTimer_.stop();
    retryTimer_.stop();
    file_.close();
    if (removePart_)
        file_.remove();
    // The status slot may destroy the transfer; then no end signal is emitted.
    QPointer<FileTransfer> self(this);
    publishStatus(true);
    if (!self)
        return;
    if (how == End::Completed)
        emit completed();
    else if (how == End::Failed)
        emit failed(reason);
}

void FileTransfer::publishStatus(bool force)
{
    // Example: an unforced call 100 ms after the last status is dropped; one 300 ms after it is
    // emitted.
    if (!force && statusClock_.isValid() && statusClock_.elapsed() < kStatusIntervalMs)
        return;
    statusClock_.start();
    emit statusChanged(statusText());
}

} // namespace zq
