// The signal watcher on Windows: a console control handler. Windows calls it on a thread of its
// own; it posts the request to the event loop. Closing the console (and log-off or shut-down)
// ends the process as soon as the handler returns, so for those it waits until the watcher is
// gone, that is until the exit sequence has run.
#include "platform/SignalWatcher.h"

#include <csignal>
#include <mutex>

#include <windows.h>

namespace zq {

namespace {

std::mutex g_lock; // guards g_watcher against the handler's thread
SignalWatcher* g_watcher = nullptr;

// Set when the watcher goes; lives as long as the process.
HANDLE watcherGone()
{
    static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

BOOL WINAPI onControl(DWORD event)
{
    const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    {
        const std::lock_guard lock(g_lock);
        if (!g_watcher)
            return FALSE;
        SignalWatcher* watcher = g_watcher;
        const int signal = interrupt ? SIGINT : SIGTERM;
        QMetaObject::invokeMethod(
            watcher, [watcher, signal] { emit watcher->terminationRequested(signal); }, Qt::QueuedConnection);
    }
    if (!interrupt)
        WaitForSingleObject(watcherGone(), INFINITE);
    return TRUE;
}

} // namespace

SignalWatcher::SignalWatcher(QObject* parent) : QObject(parent)
{
    ResetEvent(watcherGone());
    {
        const std::lock_guard lock(g_lock);
        g_watcher = this;
    }
    SetConsoleCtrlHandler(onControl, TRUE);
}

SignalWatcher::~SignalWatcher()
{
    SetConsoleCtrlHandler(onControl, FALSE);
    {
        const std::lock_guard lock(g_lock);
        g_watcher = nullptr;
    }
    SetEvent(watcherGone());
}

bool SignalWatcher::askToReload(qint64)
{
    return false;
}

} // namespace zq
