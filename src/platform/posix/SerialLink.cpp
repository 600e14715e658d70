// The serial link on Linux: QSerialPort for a tty, non-blocking descriptors for standard
// input and output and for a pseudo-terminal of our own.
#include "platform/SerialLink.h"

#include "platform/PlatformError.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace zq {

namespace {

QSerialPort::Parity toParity(char p)
{
    switch (p) {
    case 'e': return QSerialPort::EvenParity;
    case 'o': return QSerialPort::OddParity;
    case 'm': return QSerialPort::MarkParity;
    case 's': return QSerialPort::SpaceParity;
    default: return QSerialPort::NoParity;
    }
}

// A tty or pseudo-terminal slave through QSerialPort.
class TtyLink final : public SerialLink {
public:
    TtyLink(const QString& path, const LineSettings& s) : m_path(path)
    {
        // Root opens a tty that another program holds exclusively (TIOCEXCL) all the same:
        // such a port is busy, for root as for anyone. The probe stays open until the port
        // is, so a pseudo-terminal never sees its last opener go in between.
        const int probe = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        int exclusive = 0;
        if (probe >= 0 && ::ioctl(probe, TIOCGEXCL, &exclusive) == 0 && exclusive) {
            ::close(probe);
            throw PlatformError(QStringLiteral("Cannot open %1: %2 (another program holds it exclusively)")
                                    .arg(path, QString::fromLocal8Bit(std::strerror(EBUSY)))
                                    .toStdString());
        }
        m_port.setPortName(path);
        const bool opened = m_port.open(QIODevice::ReadWrite);
        if (probe >= 0)
            ::close(probe);
        if (!opened)
            throw PlatformError(QStringLiteral("Cannot open %1: %2").arg(path, m_port.errorString()).toStdString());
        const bool ok = m_port.setBaudRate(s.baud) && m_port.setParity(toParity(s.parity))
            && m_port.setDataBits(QSerialPort::DataBits(s.dataBits))
            && m_port.setStopBits(s.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop)
            && m_port.setFlowControl(QSerialPort::NoFlowControl);
        if (!ok)
            throw PlatformError(QStringLiteral("Cannot configure %1: %2").arg(path, m_port.errorString()).toStdString());
        connect(&m_port, &QSerialPort::readyRead, this, &SerialLink::readyRead);
        // A device that goes away shows as a resource error or, for a pseudo-terminal whose
        // master closed, as a read error (EIO) that repeats on every event-loop pass until
        // the port is closed: both mean the device is lost.
        connect(&m_port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
            if (e == QSerialPort::ResourceError || e == QSerialPort::DeviceNotFoundError || e == QSerialPort::ReadError
                || e == QSerialPort::WriteError) {
                if (m_lost)
                    return;
                m_lost = true;
                emit lost(m_port.errorString());
            }
        });
    }
    ~TtyLink() override
    {
        // A reply just written may still sit in the port's buffer: let it leave before the
        // close (a reload that reopens the link right after a request).
        if (!m_lost && m_port.bytesToWrite() > 0)
            m_port.waitForBytesWritten(kDrainMs);
    }
    QString device() const override { return m_path; }
    QByteArray read(qsizetype max) override { return m_port.read(max); }
    void write(const QByteArray& data) override
    {
        m_port.write(data);
    }

private:
    static constexpr int kDrainMs = 2000;

    QString m_path;
    QSerialPort m_port;
    bool m_lost = false;
};

// Two file descriptors driven by socket notifiers: reads are non-blocking, writes queue
// until the descriptor takes them, so a host that stops reading never stalls the bridge.
class FdLink final : public SerialLink {
public:
    FdLink(int readFd, int writeFd, QString name, int keepOpenFd, bool ownsFds)
        : m_readFd(readFd), m_writeFd(writeFd), m_keepFd(keepOpenFd), m_owns(ownsFds), m_name(std::move(name)),
          m_readNotifier(readFd, QSocketNotifier::Read), m_writeNotifier(writeFd, QSocketNotifier::Write)
    {
        setNonBlocking(readFd);
        setNonBlocking(writeFd);
        m_writeNotifier.setEnabled(false);
        connect(&m_readNotifier, &QSocketNotifier::activated, this, [this] { fill(); });
        connect(&m_writeNotifier, &QSocketNotifier::activated, this, [this] { flush(); });
    }
    ~FdLink() override
    {
        drain();
        if (m_owns) {
            ::close(m_readFd);
            if (m_writeFd != m_readFd)
                ::close(m_writeFd);
        }
        if (m_keepFd >= 0)
            ::close(m_keepFd);
    }
    QString device() const override { return m_name; }
    QByteArray read(qsizetype max) override
    {
        fill();
        const QByteArray out = m_in.left(max);
        m_in.remove(0, out.size());
        return out;
    }
    void write(const QByteArray& data) override
    {
        m_out += data;
        flush();
    }

private:
    static void setNonBlocking(int fd)
    {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0)
            ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
    void fill()
    {
        if (m_eof)
            return;
        char buf[4096];
        bool got = false;
        for (;;) {
            const ssize_t n = ::read(m_readFd, buf, sizeof buf);
            if (n > 0) {
                m_in.append(buf, n);
                got = true;
                if (m_in.size() >= (1 << 16))
                    break;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            m_eof = true;
            m_readNotifier.setEnabled(false);
            if (got)
                emit readyRead();
            if (n == 0)
                emit inputEnded(); // the output side may still take the replies
            else
                emit lost(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        if (got)
            emit readyRead();
    }
    // At close, what is still queued gets a short while to leave (the reply to the last
    // request before the program ends).
    void drain()
    {
        QElapsedTimer clock;
        clock.start();
        while (!m_out.isEmpty() && clock.elapsed() < kDrainMs) {
            pollfd p{m_writeFd, POLLOUT, 0};
            if (::poll(&p, 1, int(kDrainMs - clock.elapsed())) <= 0 || (p.revents & (POLLERR | POLLHUP)))
                break;
            flush();
        }
    }
    void flush()
    {
        while (!m_out.isEmpty()) {
            const ssize_t n = ::write(m_writeFd, m_out.constData(), size_t(m_out.size()));
            if (n > 0) {
                m_out.remove(0, n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            m_out.clear();
            emit lost(QString::fromLocal8Bit(std::strerror(errno)));
            break;
        }
        m_writeNotifier.setEnabled(!m_out.isEmpty());
    }

    static constexpr int kDrainMs = 2000;

    int m_readFd;
    int m_writeFd;
    int m_keepFd;
    bool m_owns;
    bool m_eof = false;
    QString m_name;
    QByteArray m_in;
    QByteArray m_out;
    QSocketNotifier m_readNotifier;
    QSocketNotifier m_writeNotifier;
};

std::unique_ptr<SerialLink> openPty()
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        if (master >= 0)
            ::close(master);
        throw PlatformError("Cannot create a pseudo-terminal");
    }
    const QString slave = QString::fromLocal8Bit(::ptsname(master));
    // The bridge keeps a slave descriptor of its own open, so the master never reports a
    // hang-up while the host has the slave closed between sessions. The slave is raw.
    const int keep = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    if (keep >= 0) {
        termios t{};
        if (::tcgetattr(keep, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(keep, TCSANOW, &t);
        }
    }
    return std::make_unique<FdLink>(master, master, slave, keep, true);
}

} // namespace

std::unique_ptr<SerialLink> SerialLink::open(const QString& device, const LineSettings& settings)
{
    if (device == QLatin1String("stdio"))
        return std::make_unique<FdLink>(STDIN_FILENO, STDOUT_FILENO, QStringLiteral("stdio"), -1, false);
    if (device == QLatin1String("pty"))
        return openPty();
    return std::make_unique<TtyLink>(device, settings);
}

QString ComPortDevice(int port)
{
    return QStringLiteral("/dev/ttyS%1").arg(port - 1);
}

} // namespace zq
