// A thread of its own for a COM object that may stop answering: the object is created and
// called there, and the caller waits for each call with a bound, running its own event loop
// meanwhile (so the object's progress messages to the caller's windows arrive). A call that
// outlives its bound is left to run: the thread is then abandoned, and ends by itself once
// the call returns, releasing the object it owned. Nothing the thread does afterwards
// reaches the caller.
#pragma once

#include <QDeadlineTimer>

#include <functional>
#include <memory>

namespace zq {

class ApartmentThread {
public:
    // Starts the thread, a single-threaded apartment of COM.
    ApartmentThread();
    // Ends the thread once its call (if any) is done; an abandoned thread ends by itself.
    ~ApartmentThread();
    ApartmentThread(const ApartmentThread&) = delete;
    ApartmentThread& operator=(const ApartmentThread&) = delete;

    // Runs call on the thread and waits until it is done or the deadline passes. True when
    // it was done in time; false when it was not, and the thread is abandoned then: this and
    // every later run() return false without calling. cleanup runs on the thread as it ends.
    bool run(const std::function<void()>& call, QDeadlineTimer deadline);
    void setCleanup(std::function<void()> cleanup);
    bool abandoned() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace zq
