#include "serial/SerialComm.h"

#include "platform/PlatformError.h"
#include "platform/SerialLink.h"
#include "protocols/serialfile/ZmodemFrames.h"

#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace zq {

SerialComm::SerialComm(PlatformIni ini, LinkOpener openLink, QObject* parent)
    : QObject(parent), m_ini(std::move(ini)), m_openLink(std::move(openLink))
{
    m_reopenTimer.setInterval(ReopenIntervalMs);
    connect(&m_reopenTimer, &QTimer::timeout, this, &SerialComm::tryReopen);
    m_settleQuiet.setSingleShot(true);
    m_settleQuiet.setTimerType(Qt::PreciseTimer); // quiet for all of SettleMs, never less
    m_settleQuiet.setInterval(SettleMs);
    connect(&m_settleQuiet, &QTimer::timeout, this, &SerialComm::settleQuiet);
    m_settleBound.setSingleShot(true);
    m_settleBound.setInterval(SettleBoundMs);
    connect(&m_settleBound, &QTimer::timeout, this, &SerialComm::stopSettle);
}

SerialComm::~SerialComm()
{
    // The program is ending mid-transfer: the host's program is told to stop, and the link's
    // close lets the cancel leave.
    if (m_transfer)
        m_transfer->abort();
}

void SerialComm::setDeviceOverride(const QString& device) { m_override = device; }

Outcome SerialComm::setSettings(const QString& settings)
{
    if (!LineSettings::parse(settings))
        return Outcome::failure(QStringLiteral("Invalid serial settings \"%1\"").arg(settings));
    m_settings = settings;
    return Outcome::success();
}

Outcome SerialComm::setCommPort(int port)
{
    if (!LineSettings::isValidPort(port))
        return Outcome::failure(QStringLiteral("Invalid port number %1").arg(port));
    m_port = port;
    return Outcome::success();
}

bool SerialComm::PortOpen() const { return m_link != nullptr; }

QString SerialComm::deviceName() const
{
    if (!m_override.isEmpty())
        return m_override;
    const QString com = QStringLiteral("COM%1").arg(m_port);
    return m_ini.value(QStringLiteral("ports"), com, ComPortDevice(m_port));
}

Outcome SerialComm::setPortOpen(bool open)
{
    // Opening or closing on purpose ends any retry of a lost device.
    m_reopenTimer.stop();
    if (open == PortOpen())
        return Outcome::success();
    if (!open) {
        if (m_transfer) {
            m_transfer->abort();
            endTransfer(QStringLiteral("Transfer ended: port closed"));
        }
        const QString device = m_link->device();
        m_link.reset();
        stopSettle();
        // Lines the host sent that were not served yet wait for the link to open again on
        // the same port (a reload that changes its speed): they are still its requests.
        m_carried = m_rx.mid(m_rxPos);
        m_carriedFor = deviceName();
        m_rx.clear();
        m_rxPos = 0;
        emit closed(device, QStringLiteral("closed"));
        return Outcome::success();
    }
    const QString device = deviceName();
    if (const Outcome result = openDevice(device); !result) {
        // A device that is not there yet (a USB adapter enumerating late at boot) or is busy
        // is tried again, as a lost one is.
        if (isRetryable(device)) {
            m_lostDevice = device;
            m_firstOpen = true;
            m_reopenTimer.start();
        }
        emit openFailed(device, result.error());
        return result;
    }
    attachLink();
    if (device == m_carriedFor)
        m_rx.prepend(m_carried);
    m_carried.clear();
    m_carriedFor.clear();
    emit opened(m_link->device(), m_settings);
    return Outcome::success();
}

bool SerialComm::isRetryable(const QString& device) const
{
    return device == deviceName() && device != QLatin1String("stdio") && device != QLatin1String("pty");
}

Outcome SerialComm::openDevice(const QString& device)
{
    try {
        // setSettings keeps only settings that parse.
        m_link = m_openLink(device, *LineSettings::parse(m_settings));
    } catch (const PlatformError& e) {
        return Outcome::failure(QString::fromStdString(e.what()));
    }
    return Outcome::success();
}

void SerialComm::attachLink()
{
    // Queued: the OnComm handler may wait for a long time (a whole FT request), and a
    // serial port does not signal readyRead again while one of its readyRead slots runs,
    // so a direct call would starve a file transfer started from that handler of its bytes.
    connect(
        m_link.get(), &SerialLink::readyRead, this,
        [this] {
            pull();
            if (InBufferCount() > 0)
                emit OnComm(ComEvReceive);
        },
        Qt::QueuedConnection);
    connect(m_link.get(), &SerialLink::lost, this, &SerialComm::linkLost, Qt::QueuedConnection);
    connect(m_link.get(), &SerialLink::inputEnded, this, &SerialComm::inputEnded, Qt::QueuedConnection);
    m_inputEnded = false;
}

void SerialComm::linkLost(const QString& reason)
{
    if (!m_link)
        return;
    const QString device = m_link->device();
    if (m_transfer) {
        m_transfer->abort(); // the part is removed; the cancel may still reach a line that is back
        endTransfer(QStringLiteral("Transfer failed: ") + reason);
    }
    m_link.reset();
    stopSettle();
    // A device path can come back (the adapter plugged in again); standard input and output
    // cannot, nor can a pseudo-terminal of our own (its name is not the configured one).
    if (isRetryable(device)) {
        m_lostDevice = device;
        m_firstOpen = false;
        m_reopenTimer.start();
    }
    emit closed(device, reason);
}

void SerialComm::inputEnded()
{
    // What came before the end is still served; replies still go out.
    pull();
    m_inputEnded = true;
    emit endOfInput();
    if (InBufferCount() > 0)
        emit OnComm(ComEvReceive);
}

void SerialComm::tryReopen()
{
    if (!openDevice(m_lostDevice))
        return; // still not there: the timer tries again
    m_reopenTimer.stop();
    attachLink();
    if (m_firstOpen)
        emit opened(m_link->device(), m_settings);
    else
        emit reopened(m_link->device(), m_settings);
    if (InBufferCount() > 0)
        emit OnComm(ComEvReceive);
}

void SerialComm::pull()
{
    if (!m_link)
        return;
    if (m_transfer) {
        // A running transfer takes every byte; what follows its end belongs to the settle.
        const QByteArray bytes = m_link->read(1 << 16);
        if (!bytes.isEmpty()) {
            m_lastRx.start();
            m_transfer->feed(bytes);
        }
        return;
    }
    if (m_settling) {
        for (QByteArray bytes = m_link->read(1 << 16); !bytes.isEmpty() && m_link; bytes = m_link->read(1 << 16))
            settleBytes(bytes);
        return;
    }
    if (m_rxPos > 0 && m_rxPos * 2 >= m_rx.size()) {
        m_rx.remove(0, m_rxPos);
        m_rxPos = 0;
    }
    const QByteArray bytes = m_link->read(1 << 16);
    if (bytes.isEmpty())
        return;
    m_lastRx.start();
    // SOH, STX and CAN start the blocks and escapes of XMODEM, YMODEM and ZMODEM. Soon after a
    // transfer that did not finish, they are a sender still talking (its data held up by a
    // slow or stalled line), not a request: what it says is not for the dispatcher, and a
    // sender the bridge cancelled is told again once the line is quiet.
    const bool leftoverLikely = m_sinceUnfinishedTransfer.isValid()
        && !m_sinceUnfinishedTransfer.hasExpired(LeftoverWindowMs);
    if (leftoverLikely && (bytes.contains('\x01') || bytes.contains('\x02') || bytes.contains('\x18'))) {
        m_rx.truncate(m_rxPos);
        startSettle(m_lastCancelledPeer);
        settleBytes(bytes);
        emit transferTrafficDiscarded();
        return;
    }
    m_rx += bytes;
}

QByteArray SerialComm::Input()
{
    if (m_rxPos >= m_rx.size())
        pull();
    if (m_rxPos >= m_rx.size())
        return {};
    return m_rx.mid(m_rxPos++, 1);
}

int SerialComm::InBufferCount()
{
    if (m_rxPos >= m_rx.size())
        pull();
    return int(m_rx.size() - m_rxPos);
}

void SerialComm::Output(const QByteArray& data)
{
    if (m_link)
        m_link->write(data);
}


Outcome SerialComm::setFileTransferProtocol(int protocol)
{
    if (protocol != 5)
        return Outcome::failure(QStringLiteral("Unsupported file-transfer protocol %1").arg(protocol));
    m_protocol = protocol;
    return Outcome::success();
}

Outcome SerialComm::ReceiveFile(const QString& localPath)
{
    return startTransfer(FileTransfer::Direction::Receive, localPath);
}

Outcome SerialComm::SendFile(const QString& localPath)
{
    return startTransfer(FileTransfer::Direction::Send, localPath);
}

int SerialComm::XferActive() const
{
    return (m_transfer && m_transfer->isActive()) || m_settling ? 1 : 0;
}

Outcome SerialComm::startTransfer(FileTransfer::Direction direction, const QString& localPath)
{
    if (XferActive() != 0)
        return Outcome::failure(QStringLiteral("A file transfer is already running"));
    if (!m_link)
        return Outcome::failure(QStringLiteral("Port is not open"));
    const QString name = m_ini.value(QStringLiteral("transfer"), QStringLiteral("protocol5"), QStringLiteral("zmodem"));
    const std::optional<FileTransfer::Protocol> protocol = FileTransfer::protocolFromName(name);
    // From here on only the bytes of the host's transfer program count for the settle's
    // bursts (see settleBytes): the request line before them does not.
    m_lastRx.invalidate();
    if (!protocol) {
        // The host has its acknowledgement and may be starting its program: stop it.
        m_rx.clear();
        m_rxPos = 0;
        m_link->write(zmodem::CancelSequence());
        startSettle(true);
        return Outcome::failure(QStringLiteral("Unknown file-transfer protocol \"%1\"").arg(name));
    }
    FileTransfer::Timing timing;
    bool ok = false;
    const int stallSeconds = m_ini.value(QStringLiteral("transfer"), QStringLiteral("stall")).toInt(&ok);
    if (ok && stallSeconds > 0)
        timing.stallMs = stallSeconds * 1000;
    m_stallMs = timing.stallMs;

    auto write = [this](const QByteArray& bytes) {
        if (m_link)
            m_link->write(bytes);
    };
    m_transfer = direction == FileTransfer::Direction::Receive ? FileTransfer::receive(*protocol, localPath, write, timing)
                                                               : FileTransfer::send(*protocol, localPath, write, timing);
    connect(m_transfer.get(), &FileTransfer::statusChanged, this, &SerialComm::setXferStatus);
    connect(m_transfer.get(), &FileTransfer::progressLine, this, &SerialComm::xferProgress);
    connect(m_transfer.get(), &FileTransfer::completed, this, [this, direction] {
        endTransfer(m_transfer->statusText());
        if (direction == FileTransfer::Direction::Receive)
            emit OnReceiveComplete();
        else
            emit OnSendComplete();
    });
    connect(m_transfer.get(), &FileTransfer::failed, this, [this](const QString& reason) {
        m_sinceUnfinishedTransfer.start();
        endTransfer(QStringLiteral("Transfer failed: ") + reason);
    });
    // Bytes the host sent before the transfer started (right after the acknowledgement)
    // belong to it.
    const QByteArray early = m_rx.mid(m_rxPos);
    m_rx.clear();
    m_rxPos = 0;
    m_transfer->start();
    if (m_transfer && !early.isEmpty())
        m_transfer->feed(early);
    pull();
    return Outcome::success();
}

void SerialComm::endTransfer(const QString& status)
{
    if (!m_transfer)
        return;
    FileTransfer* done = m_transfer.release();
    // The transfer may be ending inside one of its own signals, and an ended transfer
    // repeats its cancel sequence a moment later: keep it a little while. What it was fed
    // after its end is dropped: the line settles now.
    done->setParent(this);
    QTimer::singleShot(2000, done, &QObject::deleteLater);
    if (done->isCancelPending()) {
        m_cancelling = done;
        connect(done, &FileTransfer::cancelRepeated, this, [this] {
            m_cancelling = nullptr;
            if (m_settling)
                m_settleQuiet.start(); // the host's answer to the repeat belongs to the settle
        });
    }
    setXferStatus(status);
    m_lastCancelledPeer = done->cancelledPeer();
    // Cancelled on a line silent for about the stall limit (other failures come with bytes).
    const bool lineStalled = m_lastCancelledPeer && m_lastRx.isValid() && m_lastRx.elapsed() >= m_stallMs / 2;
    if (m_link)
        startSettle(m_lastCancelledPeer, lineStalled ? std::min(m_stallMs, StalledLineWaitMs) : SettleMs);
}

void SerialComm::startSettle(bool cancelled, int firstQuietMs)
{
    m_settling = true;
    m_settleCancels = cancelled;
    m_burstCounts = false; // bytes that go on arriving were on their way already
    m_hostTalking = false;
    m_hostCans = 0;
    m_awaitingLine = firstQuietMs > SettleMs;
    m_settleQuiet.start(firstQuietMs);
    // Waiting for a stalled line, the settle's own bound starts when the line is back.
    if (m_awaitingLine)
        m_settleBound.stop();
    else
        m_settleBound.start(SettleBoundMs);
}

void SerialComm::settleBytes(const QByteArray& bytes)
{
    // The first bytes of a stalled line that comes back are what it held up: no new burst.
    const bool lineBack = std::exchange(m_awaitingLine, false);
    const bool newBurst = !lineBack && (!m_lastRx.isValid() || m_lastRx.elapsed() >= BurstGapMs);
    m_lastRx.start();
    if (lineBack)
        m_settleBound.start(SettleBoundMs);
    m_settleQuiet.start(SettleMs);
    if (!m_settleCancels)
        return;
    // What was on its way when the cancel went out goes on arriving as one burst with what
    // came before it. A new burst (the first bytes of the transfer, or bytes after a quiet
    // spell) is the host's program talking after the cancel: one started after it, or one
    // that flushed it at its start (sz does). Unless its latest words are a cancel of its
    // own (CAN CAN ..., then backspaces), it has not stopped.
    if (newBurst)
        m_burstCounts = true;
    for (const char c : bytes) {
        if (c == '\x18') {
            ++m_hostCans;
        } else if (c != '\b') {
            m_hostCans = 0;
            m_hostTalking = m_hostTalking || m_burstCounts;
        }
    }
    if (m_hostCans >= 2)
        m_hostTalking = false;
}

void SerialComm::settleQuiet()
{
    // A cancel still to be repeated restarts the quiet time when it goes out.
    if (m_cancelling)
        return;
    // Bytes the port still holds (it announces new bytes only, and a transfer that ended
    // part-way through what it read left the rest there) are part of the settle too.
    pull();
    if (m_settleQuiet.isActive())
        return;
    // The host's program went quiet without stopping (it waits for an answer): tell it again,
    // now that it listens, and wait for quiet once more.
    if (m_hostTalking && m_link) {
        m_hostTalking = false;
        m_link->write(zmodem::CancelSequence());
        m_settleQuiet.start(SettleMs);
        return;
    }
    stopSettle();
}

void SerialComm::stopSettle()
{
    m_settling = false;
    m_settleCancels = false;
    m_awaitingLine = false;
    m_settleQuiet.stop();
    m_settleBound.stop();
    if (!m_link)
        m_cancelling = nullptr;
}

void SerialComm::AbortTransfer()
{
    if (!m_transfer)
        return;
    m_transfer->abort();
    m_sinceUnfinishedTransfer.start();
    endTransfer(QStringLiteral("Transfer aborted"));
}

void SerialComm::setXferStatus(const QString& text)
{
    if (m_xferStatus == text)
        return;
    m_xferStatus = text;
    emit xferStatusChanged(text);
}

} // namespace zq
