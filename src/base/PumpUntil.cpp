#include "base/PumpUntil.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace zq {

namespace {
thread_local int t_depth = 0; // waits running on this thread, the innermost last
} // namespace

bool PumpUntil(const std::function<bool()>& done, int boundMs)
{
    if (done())
        return true;
    bool expired = false;
    QTimer guard;
    guard.setSingleShot(true);
    guard.setTimerType(Qt::PreciseTimer); // a coarse timer may end a bound 5 % early
    QObject::connect(&guard, &QTimer::timeout, [&expired] { expired = true; });
    if (boundMs >= 0)
        guard.start(boundMs);
    // The Windows event dispatcher delivers posted events (a precise timer's tick, a queued
    // call from another thread) first thing in each round, and then blocks for a further
    // message even when one of those events met the condition. So the innermost wait checks
    // its condition just before the dispatcher would block, and stops the blocking if met.
    const int depth = ++t_depth;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    const QMetaObject::Connection check
        = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [&, depth] {
              if (depth == t_depth && (expired || done()))
                  dispatcher->interrupt();
          });
    while (!done() && !expired)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    QObject::disconnect(check);
    --t_depth;
    return done();
}

void PumpPending()
{
    QCoreApplication::sendPostedEvents();
}

} // namespace zq
