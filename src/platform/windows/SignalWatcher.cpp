// The signal watcher on Windows: a console control handler. Windows calls it on a thread of its
// own; it posts the request to the event loop. Closing the console (and log-off or shut-down)
// ends the process as soon as the handler returns, so for those it waits until the watcher is
// gone, that is until the exit sequence has run.
#include "platform/SignalWatcher.h"

#include "platform/windows/ReloadEvent.h"

#include <QWinEventNotifier>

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

// Makes this process's reload event; watcher emits reloadRequested each time it is set.
void watchReloadEvent(SignalWatcher* watcher)
{
    // Auto-reset: one SetEvent, one reload. Global where this process may make it, so that
    // --set run from another session reaches a bridge that runs as a service.
    const qint64 pid = qint64(GetCurrentProcessId());
    HANDLE event = nullptr;
    for (const bool global : {true, false}) {
        const QString name = reloadEventName(pid, global);
        event = CreateEventW(nullptr, FALSE, FALSE, reinterpret_cast<const wchar_t*>(name.utf16()));
        if (event)
            break;
    }
    if (!event)
        return;
    auto* notifier = new QWinEventNotifier(event, watcher);
    QObject::connect(notifier, &QWinEventNotifier::activated, watcher, [watcher] { emit watcher->reloadRequested(); });
    QObject::connect(notifier, &QObject::destroyed, [event] { CloseHandle(event); });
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
    watchReloadEvent(this);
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

void SignalWatcher::deliverPending()
{
    // The reload event and the console handler report through the event loop alone.
}

} // namespace zq
