#include "platform/windows/ApartmentThread.h"

#include "base/PumpUntil.h"

#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include <windows.h>
#include <objbase.h>

namespace zq {

namespace {
// How long the destructor waits for an idle thread to release its object and end.
constexpr int kEndBoundMs = 2000;

struct Call {
    std::function<void()> work;
    std::shared_ptr<std::atomic<bool>> done;
};
} // namespace

// Shared by the caller and the thread, so that an abandoned thread still has it.
struct ApartmentThread::State {
    std::mutex mutex;
    std::deque<Call> calls; // given and not yet taken by the thread
    std::function<void()> cleanup;
    bool stop = false;
    std::atomic<bool> ended{false};
    bool abandoned = false; // caller's side only
    HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr); // a call or stop is waiting
    DWORD callerThreadId = GetCurrentThreadId();

    ~State() { CloseHandle(wake); }
};

namespace {

// The thread's loop: it waits for calls and delivers the window messages of its apartment
// meanwhile, as a single-threaded apartment must.
void serve(const std::shared_ptr<ApartmentThread::State>& state)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    for (;;) {
        const DWORD woke = MsgWaitForMultipleObjects(1, &state->wake, FALSE, INFINITE, QS_ALLINPUT);
        if (woke != WAIT_OBJECT_0) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            continue;
        }
        for (;;) {
            Call call;
            {
                std::lock_guard lock(state->mutex);
                if (state->calls.empty())
                    break;
                call = std::move(state->calls.front());
                state->calls.pop_front();
            }
            call.work();
            *call.done = true;
            // Wakes the caller's event loop, which checks whether its call is done.
            PostThreadMessageW(state->callerThreadId, WM_NULL, 0, 0);
        }
        std::lock_guard lock(state->mutex);
        if (state->stop)
            break;
    }
    std::function<void()> cleanup;
    {
        std::lock_guard lock(state->mutex);
        cleanup = std::move(state->cleanup);
    }
    if (cleanup)
        cleanup();
    CoUninitialize();
    state->ended = true;
    PostThreadMessageW(state->callerThreadId, WM_NULL, 0, 0);
}

} // namespace

ApartmentThread::ApartmentThread() : m_state(std::make_shared<State>())
{
    std::thread(serve, m_state).detach(); // it ends by itself once told to stop
}

ApartmentThread::~ApartmentThread()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stop = true;
    }
    SetEvent(m_state->wake);
    if (!m_state->abandoned)
        PumpUntil([this] { return m_state->ended.load(); }, kEndBoundMs);
}

void ApartmentThread::setCleanup(std::function<void()> cleanup)
{
    std::lock_guard lock(m_state->mutex);
    m_state->cleanup = std::move(cleanup);
}

bool ApartmentThread::abandoned() const
{
    return m_state->abandoned;
}

std::shared_ptr<const std::atomic<bool>> ApartmentThread::start(std::function<void()> call)
{
    if (m_state->abandoned)
        return nullptr;
    auto done = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(m_state->mutex);
        m_state->calls.push_back({std::move(call), done});
    }
    SetEvent(m_state->wake);
    return done;
}

bool ApartmentThread::run(const std::function<void()>& call, QDeadlineTimer deadline)
{
    const auto done = start(call);
    if (!done)
        return false;
    const int boundMs = deadline.isForever() ? -1 : int(qMax<qint64>(0, deadline.remainingTime()));
    if (PumpUntil([&done] { return done->load(); }, boundMs))
        return true;
    // Not cancelled with CoCancelCall: Wine has none (calling it ends the program), and an
    // abandoned call harms nothing.
    m_state->abandoned = true;
    return false;
}

} // namespace zq
