/*
 * Opens a pseudo-terminal pair: the test reads and writes the master, and the slave is set to raw
 * mode so bytes pass through unchanged. The master is non-blocking. write() therefore loops and
 * waits with poll() whenever the kernel buffer is full, and drain() reads until nothing is left,
 * appending to m_pending. readUntil() pumps the event loop while a socket notifier on the master
 * calls drain(). It then cuts the returned prefix off m_pending, so bytes that arrived after the
 * marker stay for the next call.
 */
#include "support/PtyPair.h"

#include "base/PumpUntil.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace zq::test {

PtyPair::PtyPair()
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // grantpt and unlockpt must both succeed before the slave can be opened. A master that opened
    // but failed later is closed and m_master reset to -1, which isValid() and the destructor rely
    // on.
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
        return;
    }
    m_slavePath = QString::fromLocal8Bit(::ptsname(m_master));
    // Keep one slave descriptor open (raw) so the master does not see a hang-up while the
    // bridge has not opened the slave yet, or after it closed it.
    m_slaveKeep = ::open(::ptsname(m_master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Raw mode on the slave turns off echo, line buffering and newline translation, so the master
    // reads exactly what the bridge wrote.
    termios t{};
    if (m_slaveKeep >= 0 && ::tcgetattr(m_slaveKeep, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(m_slaveKeep, TCSANOW, &t);
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair()
{
    if (m_slaveKeep >= 0)
        ::close(m_slaveKeep);
    if (m_master >= 0)
        ::close(m_master);
}

void PtyPair::write(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{m_master, POLLOUT, 0};
            ::poll(&p, 1, 1000);
        } else {
            return;
        }
    }
}

void PtyPair::drain()
{
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n <= 0)
            return;
        m_pending.append(buf, n);
    }
}

QByteArray PtyPair::readUntil(const QByteArray& until, int timeoutMs)
{
    QSocketNotifier notifier(m_master, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [this] { drain(); });
    drain();
    PumpUntil([&] { return m_pending.contains(until); }, timeoutMs);
    const qsizetype at = m_pending.indexOf(until);
    // Without the marker (after a time-out), everything pending is returned and cleared.
    const qsizetype end = at < 0 ? m_pending.size() : at + until.size();
    const QByteArray out = m_pending.left(end);
    m_pending.remove(0, end);
    return out;
}

} // namespace zq::test
