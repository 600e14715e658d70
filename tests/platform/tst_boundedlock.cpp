// The hive's change lock waits in the kernel, not in a polling loop: a waiter sits in flock
// until the holder lets go and then takes the lock at once; a holder that keeps it past the
// bound ends the wait with ETIMEDOUT, and the waiting thread is left as it was.
#include "platform/posix/BoundedLock.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

// A descriptor of its own (flock locks belong to the open file, so two of one folder in a
// process conflict as two processes' would).
int openFolder(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The number of the system call thread tid of this process is blocked in, or -1.
long blockedIn(pid_t tid)
{
    QFile file(QStringLiteral("/proc/self/task/%1/syscall").arg(tid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const long number = file.readAll().split(' ').value(0).toLong(&ok);
    return ok ? number : -1;
}

} // namespace

class TestBoundedLock : public QObject {
    Q_OBJECT
private slots:
    void waitsInTheKernelUntilTheHolderLetsGo()
    {
        QTemporaryDir dir;
        const int holder = openFolder(dir.path());
        const int waiter = openFolder(dir.path());
        QVERIFY(holder >= 0 && waiter >= 0);
        QCOMPARE(::flock(holder, LOCK_EX), 0);

        std::atomic<pid_t> tid{0};
        std::atomic<int> result{-1};
        std::thread waiting([&] {
            tid = pid_t(::syscall(SYS_gettid));
            result = zq::LockExclusiveWithin(waiter, 20000);
        });
        // The waiting thread is found in flock itself, not sleeping between tries.
        QVERIFY(QTest::qWaitFor([&] { return tid != 0 && blockedIn(tid) == SYS_flock; }, 10000));
        ::close(holder);
        waiting.join();
        QCOMPARE(result.load(), 0);
        // It holds the lock now: another open of the folder cannot take it.
        const int third = openFolder(dir.path());
        QCOMPARE(::flock(third, LOCK_EX | LOCK_NB), -1);
        ::close(third);
        ::close(waiter);
    }

    void endsAtTheBound()
    {
        QTemporaryDir dir;
        const int holder = openFolder(dir.path());
        const int waiter = openFolder(dir.path());
        QCOMPARE(::flock(holder, LOCK_EX), 0);
        QElapsedTimer waited;
        waited.start();
        QCOMPARE(zq::LockExclusiveWithin(waiter, 300), ETIMEDOUT);
        QVERIFY(waited.elapsed() >= 300);

        // Nothing is left armed: a later blocking call of this thread is not interrupted.
        // (A pending timer signal would end this sleep early with EINTR.)
        const timespec pause{0, 200 * 1000 * 1000};
        QCOMPARE(::nanosleep(&pause, nullptr), 0);
        // And the lock is still taken once it is free.
        ::close(holder);
        QCOMPARE(zq::LockExclusiveWithin(waiter, 300), 0);
        ::close(waiter);
    }

    // A request to exit (StopLockWaits, from a signal handler) ends a wait in progress and
    // every later one at once, until ResumeLockWaits.
    void stopEndsTheWaits()
    {
        QTemporaryDir dir;
        const int holder = openFolder(dir.path());
        const int waiter = openFolder(dir.path());
        QCOMPARE(::flock(holder, LOCK_EX), 0);
        std::atomic<pid_t> tid{0};
        std::atomic<int> result{-1};
        std::thread waiting([&] {
            tid = pid_t(::syscall(SYS_gettid));
            result = zq::LockExclusiveWithin(waiter, 60000);
        });
        QVERIFY(QTest::qWaitFor([&] { return tid != 0 && blockedIn(tid) == SYS_flock; }, 10000));
        zq::StopLockWaits();
        waiting.join();
        QCOMPARE(result.load(), ECANCELED);
        QCOMPARE(zq::LockExclusiveWithin(waiter, 60000), ECANCELED);
        zq::ResumeLockWaits();
        QCOMPARE(zq::LockExclusiveWithin(waiter, 100), ETIMEDOUT);
        ::close(holder);
        QCOMPARE(zq::LockExclusiveWithin(waiter, 100), 0);
        ::close(waiter);
    }
};

QTEST_GUILESS_MAIN(TestBoundedLock)
#include "tst_boundedlock.moc"
