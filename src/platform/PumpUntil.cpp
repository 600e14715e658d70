/*
 * Runs the event loop until a condition holds or a time bound passes. It can also deliver already
 * posted events without waiting.
 */
#include "platform/PumpUntil.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace zq {

bool PumpUntil(const std::function<bool()>& done, int boundMs)
{
    if (done())
        return true;
    bool expired = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&expired] { expired = true; });
    // With a negative bound the guard never starts, and the wait lasts until done() holds.
    if (boundMs >= 0)
        guard.start(boundMs);
    while (!done() && !expired)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return done();
}

void PumpPending()
{
    QCoreApplication::sendPostedEvents();
}

} // namespace zq
