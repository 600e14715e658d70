// The running bridge on Windows: the process recorded in the lock file runs as a bridge
// while its reload event exists (a kernel object goes with the last handle to it), and holds
// a COM port while the event its link makes for that port exists.
#include "platform/BridgeInstance.h"

#include "platform/windows/HeldPortEvent.h"
#include "platform/windows/ReloadEvent.h"

#include <QLockFile>

#include <windows.h>

namespace zq {

namespace {

// The bridge's reload event, opened with the given rights; nullptr when there is none.
HANDLE openReloadEvent(qint64 pid, DWORD access)
{
    for (const bool global : {true, false}) {
        const QString name = reloadEventName(pid, global);
        if (HANDLE event = OpenEventW(access, FALSE, reinterpret_cast<const wchar_t*>(name.utf16())))
            return event;
    }
    return nullptr;
}

} // namespace

qint64 RunningBridge(const QString& lockPath)
{
    qint64 pid = 0;
    QString host;
    QString app;
    if (LockRecordProblem(lockPath) || !QLockFile(lockPath).getLockInfo(&pid, &host, &app) || pid <= 0)
        return 0;
    HANDLE event = openReloadEvent(pid, SYNCHRONIZE);
    if (!event)
        return 0;
    CloseHandle(event);
    return pid;
}

std::optional<bool> BridgeHoldsDevice(qint64 pid, const QString& device)
{
    for (const bool global : {true, false}) {
        const QString name = heldPortEventName(pid, device, global);
        if (HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, reinterpret_cast<const wchar_t*>(name.utf16()))) {
            CloseHandle(event);
            return true;
        }
    }
    return false;
}

bool AskBridgeToReload(qint64 pid)
{
    HANDLE event = openReloadEvent(pid, EVENT_MODIFY_STATE);
    if (!event)
        return false;
    const bool set = SetEvent(event) != 0;
    CloseHandle(event);
    return set;
}

} // namespace zq
