#include "platform/posix/BoundedLock.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

namespace zq {

namespace {

// The timer's signal only interrupts the waiting flock (no SA_RESTART, so it returns EINTR);
// its handler does nothing. A real-time signal of its own, as SIGALRM is libcurl's.
void onBound(int) {}

int boundSignal()
{
    static const int signal = [] {
        const int s = SIGRTMIN + 2;
        struct sigaction action {};
        action.sa_handler = onBound;
        sigemptyset(&action.sa_mask);
        ::sigaction(s, &action, nullptr);
        return s;
    }();
    return signal;
}

volatile std::sig_atomic_t g_stopped = 0;
// The timer of the wait in progress, for StopLockWaits to fire at once.
std::atomic<timer_t> g_waitTimer{nullptr};

bool expired(timer_t timer)
{
    itimerspec left {};
    return ::timer_gettime(timer, &left) != 0 || (left.it_value.tv_sec == 0 && left.it_value.tv_nsec == 0);
}

} // namespace

int LockExclusiveWithin(int fd, int timeoutMs)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return 0;
    if (errno != EWOULDBLOCK)
        return errno;

    // The timer signals this thread alone, which lets the signal through while it waits.
    sigevent event {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = boundSignal();
    event._sigev_un._tid = ::gettid(); // sigev_notify_thread_id, which glibc does not name
    timer_t timer {};
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0)
        return errno;
    sigset_t only;
    sigset_t before;
    sigemptyset(&only);
    sigaddset(&only, event.sigev_signo);
    ::pthread_sigmask(SIG_UNBLOCK, &only, &before);

    itimerspec bound {};
    bound.it_value.tv_sec = timeoutMs / 1000;
    bound.it_value.tv_nsec = long(timeoutMs % 1000) * 1000000L;
    int result = ::timer_settime(timer, 0, &bound, nullptr) == 0 ? 0 : errno;
    timer_t none = nullptr;
    const bool stoppable = g_waitTimer.compare_exchange_strong(none, timer);
    while (result == 0) {
        // A stop that lands between this check and the flock finds the timer firing every
        // few milliseconds: the flock is interrupted all the same.
        if (g_stopped) {
            result = ECANCELED;
            break;
        }
        if (::flock(fd, LOCK_EX) == 0)
            break;
        // Another signal's handler may have interrupted the wait too: it goes on until the
        // bound has passed.
        if (errno != EINTR)
            result = errno;
        else if (!g_stopped && expired(timer))
            result = ETIMEDOUT;
    }
    if (stoppable)
        g_waitTimer = nullptr;
    // A signal the timer raised just as the lock came is delivered before timer_delete
    // returns, while it is still let through: none is left pending to interrupt a later call.
    ::timer_delete(timer);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return result;
}

void StopLockWaits()
{
    g_stopped = 1;
    // timer_settime is safe in a signal handler; a timer deleted meanwhile makes it fail.
    if (const timer_t timer = g_waitTimer.load(); timer != nullptr) {
        itimerspec soon {};
        soon.it_value.tv_nsec = 1;
        soon.it_interval.tv_nsec = 5 * 1000 * 1000;
        ::timer_settime(timer, 0, &soon, nullptr);
    }
}

void ResumeLockWaits()
{
    g_stopped = 0;
}

} // namespace zq
