// The signal watcher on Linux: a self-pipe (a socket pair) written by the signal handler and
// read by a socket notifier on the event loop.
#include "platform/SignalWatcher.h"

#include "platform/posix/BoundedLock.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace zq {

namespace {
int g_pipe[2] = {-1, -1};

void onSignal(int sig)
{
    // A wait for the hive's lock (up to seconds, on the event loop's thread) ends at once, so
    // that the request to exit is seen.
    if (sig != SIGHUP)
        StopLockWaits();
    const char byte = char(sig);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
}
} // namespace

SignalWatcher::SignalWatcher(QObject* parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &SignalWatcher::deliverPending);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
    // A file-size limit makes a write fail (EFBIG) instead of ending the program.
    ::signal(SIGXFSZ, SIG_IGN);
}

void SignalWatcher::deliverPending()
{
    if (g_pipe[0] < 0)
        return;
    char byte = 0;
    while (::recv(g_pipe[0], &byte, 1, MSG_DONTWAIT) == 1) {
        if (byte == SIGHUP) {
            emit reloadRequested();
        } else {
            emit terminationRequested(int(byte));
            // The request has been seen: when it did not end the program (an exit declined),
            // later changes wait for the lock as before.
            ResumeLockWaits();
        }
    }
}

SignalWatcher::~SignalWatcher()
{
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    // The bridge still holds its instance lock while it closes down: a reload asked for then
    // (--set) must not end it.
    ::signal(SIGHUP, SIG_IGN);
}

} // namespace zq
