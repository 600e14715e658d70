// The serial link on Linux: non-blocking descriptors for a tty, for standard input and output
// and for a pseudo-terminal of our own.
//
// A tty is claimed with the device's own locks, which only a program that has the device open
// can take: exclusive use (TIOCEXCL) and an flock on it. No lock file in /var/lock (world
// writable) is read or written: another user's forged or stale one keeps nobody off the line.
#include "platform/SerialLink.h"

#include "platform/PlatformError.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace zq {

namespace {

// Two file descriptors driven by socket notifiers: reads are non-blocking, writes queue
// until the descriptor takes them, so a host that stops reading never stalls the bridge.
class FdLink final : public SerialLink {
public:
    // claimedTty: a tty claimed for exclusive use. The end of its input means the device went
    // away, not that the host's side closed its end for good (standard input), and the claim
    // is given up at the close: it would outlast it while another program has the tty open.
    FdLink(int readFd, int writeFd, QString name, int keepOpenFd, bool ownsFds, bool claimedTty = false)
        : m_readFd(readFd), m_writeFd(writeFd), m_keepFd(keepOpenFd), m_owns(ownsFds), m_claimedTty(claimedTty),
          m_name(std::move(name)),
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
        if (m_claimedTty)
            ::ioctl(m_readFd, TIOCNXCL);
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
            if (n == 0 && !m_claimedTty)
                emit inputEnded(); // the output side may still take the replies
            else
                emit lost(n == 0 ? QStringLiteral("the device hung up") : QString::fromLocal8Bit(std::strerror(errno)));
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
    bool m_claimedTty;
    bool m_eof = false;
    QString m_name;
    QByteArray m_in;
    QByteArray m_out;
    QSocketNotifier m_readNotifier;
    QSocketNotifier m_writeNotifier;
};

speed_t speedOf(qint32 baud)
{
    static const std::pair<qint32, speed_t> speeds[] = {
        {50, B50},         {75, B75},         {110, B110},       {134, B134},         {150, B150},
        {200, B200},       {300, B300},       {600, B600},       {1200, B1200},       {1800, B1800},
        {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},     {38400, B38400},
        {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},   {500000, B500000},
        {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
        {2000000, B2000000}};
    for (const auto& [rate, code] : speeds)
        if (rate == baud)
            return code;
    return B0;
}

// A tty or a pseudo-terminal's slave, claimed for this program alone and set raw to the line
// settings.
std::unique_ptr<SerialLink> openTty(const QString& path, const LineSettings& s)
{
    const auto failure = [&path](const QString& why) {
        return PlatformError(QStringLiteral("Cannot open %1: %2").arg(path, why).toStdString());
    };
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == EBUSY)
        throw failure(QString::fromLocal8Bit(std::strerror(EBUSY))
                      + QStringLiteral(" (set for exclusive use, by a program that holds it or one killed while it did)"));
    if (fd < 0)
        throw failure(QString::fromLocal8Bit(std::strerror(errno)));
    auto closing = qScopeGuard([fd] { ::close(fd); });
    // Root opens a tty that another program holds exclusively all the same: such a port is
    // busy, for root as for anyone.
    int exclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive)
        throw failure(QString::fromLocal8Bit(std::strerror(EBUSY)) + QStringLiteral(" (another program holds it exclusively)"));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        throw failure(QString::fromLocal8Bit(std::strerror(EBUSY)) + QStringLiteral(" (another program has it locked)"));
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        throw failure(QStringLiteral("not a serial device (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))));
    const speed_t speed = speedOf(s.baud);
    if (speed == B0)
        throw PlatformError(QStringLiteral("Cannot configure %1: no such speed %2").arg(path).arg(s.baud).toStdString());
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag |= s.dataBits == 5 ? CS5 : s.dataBits == 6 ? CS6 : s.dataBits == 7 ? CS7 : CS8;
    if (s.parity != 'n')
        t.c_cflag |= PARENB | (s.parity == 'o' || s.parity == 'm' ? PARODD : 0) | (s.parity == 'm' || s.parity == 's' ? CMSPAR : 0);
    if (s.stopBits == 2)
        t.c_cflag |= CSTOPB;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    // One byte at least: with none, a read of an empty tty gives 0, the same as a hang-up;
    // this way it fails with EAGAIN (the descriptor does not block).
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &t) != 0)
        throw PlatformError(QStringLiteral("Cannot configure %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))).toStdString());
    // Others who open it now get EBUSY, until the link lets go of it.
    ::ioctl(fd, TIOCEXCL);
    closing.dismiss();
    return std::make_unique<FdLink>(fd, fd, path, -1, true, true);
}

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
    return openTty(device, settings);
}

QString ComPortDevice(int port)
{
    return QStringLiteral("/dev/ttyS%1").arg(port - 1);
}

} // namespace zq
