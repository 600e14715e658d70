/*
 * Drives the host end of a serial line on a tty device that is opened raw and non-blocking.
 * write() pushes bytes, retrying through EAGAIN with short polls. The read methods take what has
 * arrived in one of three ways: byte by byte up to a line feed, for a fixed time, or by pumping
 * the event loop until an expected ending. start() hands the same device to a child program as its
 * input and output, and waitForEnd() reaps that program.
 */
#include "support/HostTty.h"

#include "base/PumpUntil.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace zq::test {

HostTty::HostTty(const QString& device) : m_device(device)
{
    // O_NONBLOCK makes reads and writes return EAGAIN instead of blocking, so poll enforces every
    // timeout. O_NOCTTY keeps the device from becoming this process's controlling terminal.
    m_fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0)
        return;
    termios t{};
    // cfmakeraw turns off echo, line editing and CR/LF translation, so bytes pass unchanged in
    // both directions.
    if (::tcgetattr(m_fd, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(m_fd, TCSANOW, &t);
    }
}

HostTty::~HostTty()
{
    if (m_program && m_program->state() != QProcess::NotRunning) {
        m_program->kill();
        m_program->waitForFinished(5000);
    }
    if (m_fd >= 0)
        ::close(m_fd);
}

void HostTty::write(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (m_fd >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{m_fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            return;
        }
    }
}

QByteArray HostTty::readLine(int timeoutMs)
{
    QByteArray line;
    QElapsedTimer clock;
    clock.start();
    while (m_fd >= 0) {
        char c = 0;
        // Reads one byte at a time so nothing after the line feed is taken; those bytes stay
        // queued for the next call.
        const ssize_t n = ::read(m_fd, &c, 1);
        if (n == 1) {
            line.append(c);
            if (c == '\n')
                break;
            continue;
        }
        // Checked only after a read that gave no byte, so a line that keeps arriving is read to
        // its end even past the deadline.
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            break;
        pollfd p{m_fd, POLLIN, 0};
        ::poll(&p, 1, int(qMin<qint64>(left, 100)));
    }
    return line;
}

QByteArray HostTty::readAvailable()
{
    QByteArray out;
    char buf[4096];
    for (;;) {
        const ssize_t n = m_fd >= 0 ? ::read(m_fd, buf, sizeof buf) : -1;
        if (n <= 0)
            return out;
        out.append(buf, n);
    }
}

QByteArray HostTty::readFor(int ms)
{
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    // Each pass polls for the time left and then drains whatever came, so bursts are collected
    // until ms have passed.
    for (qint64 left = ms; left > 0; left = ms - clock.elapsed()) {
        pollfd p{m_fd, POLLIN, 0};
        ::poll(&p, 1, int(left));
        out += readAvailable();
    }
    return out;
}

QByteArray HostTty::readUntil(const QByteArray& end, int boundMs)
{
    QByteArray got = readAvailable();
    if (m_fd < 0)
        return got;
    // Each readable event drains the device into got, while PumpUntil keeps the test's other
    // services answering.
    QSocketNotifier arrivals(m_fd, QSocketNotifier::Read);
    QObject::connect(&arrivals, &QSocketNotifier::activated, &arrivals, [&] { got += readAvailable(); });
    PumpUntil([&] { return got.endsWith(end); }, boundMs);
    return got;
}

QProcess& HostTty::start(const QString& program, const QStringList& args, const QString& dir)
{
    m_program = std::make_unique<QProcess>();
    m_program->setWorkingDirectory(dir);
    // The child opens the same device itself, for input and, in append mode, for output. Its
    // stderr stays a pipe, readable through program().
    m_program->setStandardInputFile(m_device);
    m_program->setStandardOutputFile(m_device, QIODevice::Append);
    m_program->setProcessChannelMode(QProcess::SeparateChannels);
    m_program->start(program, args);
    m_program->waitForStarted(10000);
    return *m_program;
}

int HostTty::waitForEnd(int timeoutMs)
{
    if (!m_program)
        return -1;
    if (!m_program->waitForFinished(timeoutMs)) {
        m_program->kill();
        m_program->waitForFinished(5000);
        return -1;
    }
    return m_program->exitStatus() == QProcess::NormalExit ? m_program->exitCode() : -1;
}

QString DeviceFromStatusLine(const QString& line)
{
    // For example, "host link open on /dev/pts/7 (9600 8N1)" gives "/dev/pts/7"; a line without
    // the pattern gives an empty string.
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("host link open on (\\S+) \\(")).match(line);
    return m.hasMatch() ? m.captured(1) : QString();
}

} // namespace zq::test
