// One serial file transfer (ZMODEM, YMODEM or XMODEM, receiving or sending) as a protocol engine
// with no port of its own: the owner hands it every byte from the peer through feed() and puts
// on the line whatever it passes to the write function. Everything runs on the event loop
// thread; start() and feed() return at once.
#pragma once

#include "base/TransferProgress.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace zq {

struct TransferTiming {
    int stallMs = 60000; // no byte from the peer for this long: the transfer fails
    int retryMs = 10000; // silence after which the last request to the peer is repeated
};

class FileTransfer : public QObject {
    Q_OBJECT
public:
    enum class Protocol { Zmodem, Ymodem, Xmodem };
    enum class Direction { Receive, Send };
    using WriteFn = std::function<void(const QByteArray&)>;

    using Timing = TransferTiming;

    // A transfer that receives one file into localPath (created or truncated by start() and
    // written as the data arrives; the sender's file name is not used for the path), or sends the
    // file at localPath. Nothing happens before start().
    static std::unique_ptr<FileTransfer> receive(Protocol protocol, const QString& localPath,
                                                 WriteFn write, Timing timing = {});
    static std::unique_ptr<FileTransfer> send(Protocol protocol, const QString& localPath,
                                              WriteFn write, Timing timing = {});

    // "zmodem", "ymodem" or "xmodem" in any case; nothing for other names.
    static std::optional<Protocol> protocolFromName(const QString& name);

    ~FileTransfer() override;

    // Opens the local file and begins the protocol. A file that cannot be opened ends the
    // transfer at once with failed().
    void start();

    // Bytes from the peer. Bytes that arrive after the transfer has ended in the same call are
    // kept for the owner in leftover() (the host's next request may follow the transfer directly).
    void feed(const QByteArray& bytesFromPeer);

    // Ends a running transfer and sends the peer the cancel sequence (eight CAN, eight
    // backspaces). A sending transfer repeats it a second later: an XMODEM or YMODEM receiver that
    // flushes its input after each block would otherwise lose a cancel that came right behind a
    // block (the repeat needs the object alive that long). A sender peer reads the cancel where
    // it stands; one that misses it (started after it, or flushed it at its start) shows itself
    // by sending again, which the owner answers (see SerialComm). Emits neither completed() nor
    // failed(); the part received is removed.
    void abort();

    bool isActive() const { return started_ && !finished_; }
    // True once the transfer has sent the peer the cancel sequence (abort(), or a failure it
    // told the peer about).
    bool cancelledPeer() const { return cancelledPeer_; }
    // True after a sending transfer ended with a cancel to the peer, until the repeat of that
    // cancel has gone out (then cancelRepeated() is emitted). Whoever talks to the peer next
    // waits for it, or the repeat lands behind its first words.
    bool isCancelPending() const { return cancelRepeatTimer_.isActive(); }
    QString statusText() const;
    qint64 bytesTransferred() const { return bytes_; }
    qint64 fileSize() const { return size_; } // -1 while unknown
    QByteArray leftover() const { return leftover_; }

signals:
    // Progress texts, at most a few per second, and every change of phase.
    void statusChanged(const QString& text);
    // The few progress lines of the transfer ("receiving SALES.DAT: ...", see TransferProgress).
    void progressLine(const QString& text);
    // Exactly one of these ends a transfer that was not aborted; isActive() is already false when
    // it is emitted. Slots must not delete the transfer directly (deleteLater() is fine).
    void completed();
    void failed(const QString& reason);
    // The repeated cancel sequence has been sent (see isCancelPending()).
    void cancelRepeated();

protected:
    FileTransfer(Direction direction, const QString& localPath, WriteFn write, Timing timing);

    // Called once the file is open.
    virtual void begin() = 0;
    // Handles bytes from the peer; returns how many it consumed, which is all of them unless the
    // transfer ended part-way.
    virtual qsizetype handleBytes(const char* data, qsizetype len) = 0;
    // Called after timing().retryMs without a byte from the peer.
    virtual void handleSilence() = 0;

    void sendToPeer(const QByteArray& bytes);
    QFile& file() { return file_; }
    const Timing& timing() const { return timing_; }
    bool finished() const { return finished_; }

    void setPhase(const QString& text);          // a waiting text shown until data flows
    void setRemoteName(const QString& name) { remoteName_ = name; }
    void setFileSize(qint64 size) { size_ = size; }
    void setProgress(qint64 bytes);              // bytes received or acknowledged so far

    // End the transfer. fail() sends the peer the cancel sequence (as abort() does) when tellPeer
    // is true.
    void succeed();
    void fail(const QString& reason, bool tellPeer);
    // The local file cannot take the data (a full disk, a file-size limit): the transfer
    // fails, the host is told, and the part written so far is removed.
    void failWriting();

private:
    enum class End { None, Completed, Failed, Aborted };

    void finish(End how, const QString& reason);
    void cancelPeer();
    void publishStatus(bool force);

    Direction direction_;
    WriteFn write_;
    Timing timing_;
    QFile file_;
    QTimer stallTimer_;
    QTimer retryTimer_;
    QTimer cancelRepeatTimer_;
    QElapsedTimer dataClock_;
    QElapsedTimer statusClock_;
    TransferProgress progress_;
    QString phase_;
    QString remoteName_;
    QString failReason_;
    bool removePart_ = false; // the file could not be written: nothing of it is kept
    QByteArray leftover_;
    qint64 bytes_ = 0;
    qint64 size_ = -1;
    bool started_ = false;
    bool finished_ = false;
    bool cancelledPeer_ = false;
    End end_ = End::None;
};

} // namespace zq
