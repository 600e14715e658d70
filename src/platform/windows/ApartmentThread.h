// A thread of its own for a COM object that may stop answering: the object is created and
// called there, and the caller waits for each call with a bound, running its own event loop
// meanwhile (so the object's progress messages to the caller's windows arrive). A call that
// outlives its bound is left to run: the thread is then abandoned, and ends by itself once
// the call returns, releasing the object it owned. Nothing the thread does afterwards
// reaches the caller.
#pragma once

#include <QDeadlineTimer>

#include <atomic>
#include <functional>
#include <memory>

namespace zq {

class ApartmentThread {
public:
    // Starts the thread, a single-threaded apartment of COM.
    ApartmentThread();
    // Ends the thread once its calls (if any) are done; an abandoned thread ends by itself.
    ~ApartmentThread();
    ApartmentThread(const ApartmentThread&) = delete;
    ApartmentThread& operator=(const ApartmentThread&) = delete;

    // Runs call on the thread and waits until it is done or the deadline passes. True when
    // it was done in time; false when it was not, and the thread is abandoned then: this and
    // every later run() or start() return false without calling. Calls run one after
    // another, in the order given: a call started before waits its turn within the deadline.
    // cleanup runs on the thread as it ends.
    bool run(const std::function<void()>& call, QDeadlineTimer deadline);
    // Gives call to the thread without waiting: the flag returned turns true once it has run
    // (null when the thread is abandoned and nothing was given). The caller looks at it when
    // it likes; the thread wakes the caller's event loop as each call is done.
    std::shared_ptr<const std::atomic<bool>> start(std::function<void()> call);
    void setCleanup(std::function<void()> cleanup);
    bool abandoned() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace zq
