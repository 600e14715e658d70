// The host link's serial component SaxComm1: a port chosen by number ("COM" + n, mapped to
// a device through [ports] of platform.ini), a settings string "speed,parity,data,stop",
// an open flag, a communication event when characters arrive, one-character reads with a
// waiting count, and string output. Besides real ttys and pseudo-terminal slaves it can
// run over a new pseudo-terminal of its own or over standard input and output.
//
// File transfers with the host (protocol 5: ZMODEM unless [transfer] protocol5 names
// YMODEM or XMODEM) run in the background on the event loop: while one runs, received
// bytes go to it instead of the receive buffer. A completed transfer raises one of the two
// completion signals; a failed or aborted one raises neither.
//
// However a transfer ends (completed, failed, aborted, or refused before it could start), the
// line then settles: the component discards what arrives until the line has been quiet for
// SettleMs (at most SettleBoundMs in all), and the transfer still counts as active meanwhile.
// The host's program may still be sending, and it flushes its tty when it exits, which would
// throw away a reply written before then. A transfer the bridge cancelled because the line
// went silent for the stall limit first waits for the line to come back (as long again, at
// most StalledLineWaitMs): the host's program sits behind a stalled link and would read the
// cancel and the reply after it together, taking the reply with it when it stops.
//
// When the bridge cancelled the transfer and the host's program then talks in a new burst
// (its first bytes, or bytes after BurstGapMs of quiet) that does not end in a cancel of its
// own, it has not stopped: a sender started after the cancel, or one that flushed it at its
// start. The component sends the cancel sequence again once the line is quiet (the program
// now waits for an answer) and settles anew.
//
// A device that goes away (a USB adapter unplugged, the far end of a pseudo-terminal closed)
// raises closed() with the reason; the component then tries to open the same device again
// every ReopenIntervalMs until it succeeds (reopened()) or the port is opened or closed on
// purpose. Pseudo-terminals of its own and standard input and output are not reopened.
//
// A device that cannot be opened when the port is opened (not there yet, busy) is tried
// again the same way; the first success raises opened().
//
// Standard input that ends (the host's side closed its end) raises endOfInput(): what
// arrived before the end can still be read, and replies still go out on standard output.
//
// Operations the component can reject (a port number out of range, a settings string it
// cannot parse, a port that does not open) say so in the Outcome they return; none throws.
#pragma once

#include "base/Outcome.h"
#include "base/PlatformIni.h"
#include "platform/SerialLink.h"
#include "protocols/serialfile/FileTransfer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

namespace zq {

class SerialComm : public QObject {
    Q_OBJECT
public:
    static constexpr int ComEvReceive = 2;   // communication event kind: characters received
    static constexpr int ReopenIntervalMs = 2000;
    static constexpr int SettleMs = 300;        // quiet time that ends every file transfer
    static constexpr int SettleBoundMs = 5000;  // the longest a settle lasts
    // How long after a transfer that failed or was aborted file-transfer bytes on the line
    // are taken for its sender's leftovers and discarded.
    static constexpr int LeftoverWindowMs = 5 * 60 * 1000;
    static constexpr int BurstGapMs = 100;      // quiet that makes the next bytes a new burst
    // The longest a settle waits for a line that went silent for the stall limit to come back.
    static constexpr int StalledLineWaitMs = 15000;

    // What opens a device: SerialLink::open, or a stand-in for tests. Like SerialLink::open
    // it throws PlatformError when it cannot; the component turns that into an Outcome.
    using LinkOpener = std::function<std::unique_ptr<SerialLink>(const QString& device, const LineSettings& settings)>;

    explicit SerialComm(PlatformIni ini, LinkOpener openLink = &SerialLink::open, QObject* parent = nullptr);
    ~SerialComm() override;

    // The --port option: a device path, "pty" (a new pseudo-terminal whose slave path the
    // host opens) or "stdio". Empty: the device comes from the port number.
    void setDeviceOverride(const QString& device);
    // True when --port chose the link: the port number and speed then only get stored.
    bool hasDeviceOverride() const { return !m_override.isEmpty(); }

    QString Settings() const { return m_settings; }
    Outcome setSettings(const QString& settings);  // fails on a string it cannot parse
    int CommPort() const { return m_port; }
    Outcome setCommPort(int port);                 // fails outside 1..LineSettings::MaxPortNumber
    bool PortOpen() const;
    Outcome setPortOpen(bool open);                // fails when the port cannot be opened

    // The device the port number maps to (or the override).
    QString deviceName() const;
    // True while a lost device, or one that did not open, is being tried again.
    bool isReopening() const { return m_reopenTimer.isActive(); }
    // True once the link's input has ended for good (standard input closed).
    bool inputHasEnded() const { return m_inputEnded; }

    // Reads one received character; empty when none is waiting.
    QByteArray Input();
    // Received characters not yet read.
    int InBufferCount();
    // Sends the bytes as they are.
    void Output(const QByteArray& data);

    int FileTransferProtocol() const { return m_protocol; }
    Outcome setFileTransferProtocol(int protocol); // fails for anything but 5
    // Start receiving from the host into, or sending to it from, a local file and return at
    // once. Fail when a transfer already runs or the port is closed; fail too for an unknown
    // [transfer] protocol5, after telling the host with the cancel sequence (the line then
    // settles as after a failed transfer).
    Outcome ReceiveFile(const QString& localPath);
    Outcome SendFile(const QString& localPath);
    // 1 while a transfer runs or the line settles after it, else 0.
    int XferActive() const;
    QString XferStatus() const { return m_xferStatus; }
    // Ends the running transfer, telling the host with the protocol's cancel sequence; no
    // completion signal follows. The line then settles.
    void AbortTransfer();

signals:
    void OnComm(int event);
    void OnReceiveComplete();
    void OnSendComplete();
    void xferStatusChanged(const QString& text);
    // A progress line of the running transfer: a few per transfer, for the program's status
    // lines and the window.
    void xferProgress(const QString& text);
    // For the program's own status lines.
    void opened(const QString& device, const QString& settings);
    void closed(const QString& device, const QString& reason);
    void openFailed(const QString& device, const QString& reason);
    // A lost device opened again.
    void reopened(const QString& device, const QString& settings);
    // The link's input ended for good (see inputHasEnded()).
    void endOfInput();
    // File-transfer traffic arrived soon after a transfer that did not finish (what its
    // sender still had on its way, held up by a slow or stalled line): it was discarded, and
    // the line settles. A request line begun before it is no request.
    void transferTrafficDiscarded();

private:
    void pull();
    void linkLost(const QString& reason);
    void inputEnded();
    // A device tried again when it cannot be opened: a path, not stdio nor a pty of our own.
    bool isRetryable(const QString& device) const;
    void attachLink();
    void tryReopen();
    // Opens device with the current settings into m_link.
    Outcome openDevice(const QString& device);
    Outcome startTransfer(FileTransfer::Direction direction, const QString& localPath);
    void endTransfer(const QString& status);
    void setXferStatus(const QString& text);
    // The settle after a transfer; cancelled: the bridge told the host to stop.
    // firstQuietMs: how long the line may be quiet before the settle ends, until bytes come.
    void startSettle(bool cancelled, int firstQuietMs = SettleMs);
    void settleBytes(const QByteArray& bytes);
    void settleQuiet();
    void stopSettle();

    PlatformIni m_ini;
    LinkOpener m_openLink;
    QString m_override;
    QString m_settings = QStringLiteral("9600,n,8,1");
    int m_port = 1;
    std::unique_ptr<SerialLink> m_link;
    QString m_lostDevice;   // the device tried again by m_reopenTimer
    bool m_firstOpen = false; // it has not opened yet since the port was opened on purpose
    bool m_inputEnded = false;
    QTimer m_reopenTimer;
    QByteArray m_rx;
    qsizetype m_rxPos = 0;
    QByteArray m_carried;  // unread at the last close, for the next open of m_carriedFor
    QString m_carriedFor;
    int m_protocol = 5;
    std::unique_ptr<FileTransfer> m_transfer;
    QPointer<FileTransfer> m_cancelling; // ended, its repeated cancel not sent yet
    QString m_xferStatus;
    bool m_settling = false;
    bool m_settleCancels = false;   // the bridge cancelled: the host must stop sending
    bool m_lastCancelledPeer = false; // the last transfer ended with the bridge's cancel
    QElapsedTimer m_sinceUnfinishedTransfer; // since a transfer last failed or was aborted
    QTimer m_settleQuiet;           // restarted by every byte while settling
    QTimer m_settleBound;
    QElapsedTimer m_lastRx;         // when bytes of a transfer (or its settle) last came
    int m_stallMs = TransferTiming{}.stallMs; // the stall limit of the last transfer
    bool m_awaitingLine = false;    // the settle waits for a stalled line to come back
    bool m_burstCounts = false;     // the burst arriving is the host talking after the cancel
    bool m_hostTalking = false;     // it talked, and its latest words were no cancel
    int m_hostCans = 0;             // CAN bytes since its last other byte (backspaces aside)
};

} // namespace zq
