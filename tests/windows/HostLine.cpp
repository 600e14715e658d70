/*
 * Opens the tty once, raw and non-blocking, and collects whatever arrives into m_received through
 * a socket notifier while the event loop runs. readUntil hands over and empties that buffer.
 * readLine and run first stop the notifier: readLine then reads byte by byte so nothing past the
 * newline is taken, and run leaves the device to the child program alone.
 */
#include "HostLine.h"

#include "platform/PumpUntil.h"

#include <QElapsedTimer>

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace zq::test {

HostLine::HostLine(const QString& device) : m_device(device)
{
    // O_NONBLOCK lets drain and readLine return when nothing waits; O_NOCTTY keeps the tty from
    // becoming the test's controlling terminal.
    m_fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0)
        return;
    termios t{};
    if (::tcgetattr(m_fd, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(m_fd, TCSANOW, &t);
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { drain(); });
}

HostLine::~HostLine()
{
    // The notifier goes before the descriptor closes, so it never watches a closed one.
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

void HostLine::drain()
{
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        // End of data or EAGAIN both stop the loop once all available bytes are read.
        if (n <= 0)
            return;
        m_received.append(buf, n);
    }
}

void HostLine::write(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (m_fd >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // A full line: wait up to 1 s for room, then retry; any other error drops the rest.
            pollfd p{m_fd, POLLOUT, 0};
            ::poll(&p, 1, 1000);
        } else {
            return;
        }
    }
}

QByteArray HostLine::readUntil(const QByteArray& end, int boundMs)
{
    m_notifier->setEnabled(true);
    // Bytes that came before the notifier was enabled are taken too.
    drain();
    PumpUntil([&] { return m_received.endsWith(end); }, boundMs);
    QByteArray out;
    out.swap(m_received);
    return out;
}

void HostLine::holdReading()
{
    m_notifier->setEnabled(false);
}

QByteArray HostLine::readLine(int boundMs)
{
    holdReading();
    QByteArray line = m_received;
    m_received.clear();
    QElapsedTimer clock;
    clock.start();
    while (!line.endsWith('\n') && clock.elapsed() < boundMs) {
        char c = 0;
        if (::read(m_fd, &c, 1) == 1) {
            line.append(c);
            continue;
        }
        pollfd p{m_fd, POLLIN, 0};
        ::poll(&p, 1, int(qMax<qint64>(1, boundMs - clock.elapsed())));
    }
    return line;
}

int HostLine::run(const QString& program, const QStringList& args, const QString& dir, int boundMs)
{
    holdReading(); // the program alone reads the line meanwhile
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setStandardInputFile(m_device);
    p.setStandardOutputFile(m_device, QIODevice::Append);
    p.start(program, args);
    const bool ended = p.waitForStarted(10000) && PumpUntil([&] { return p.state() == QProcess::NotRunning; }, boundMs);
    if (!ended) {
        p.kill();
        p.waitForFinished(5000);
    }
    m_programErrors = p.readAllStandardError();
    return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

} // namespace zq::test
