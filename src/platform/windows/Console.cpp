// The program is a window program (no console window at log-on). Started from a console, it
// writes its messages there; its Ctrl+C then reaches the signal watcher too.
#include "platform/Console.h"

#include <cstdio>

#include <windows.h>

namespace zq {

void AttachToStartingConsole()
{
    // Handles given by whoever started it (a pipe, a file, Wine's terminal) are kept.
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err && err != INVALID_HANDLE_VALUE && GetFileType(err) != FILE_TYPE_UNKNOWN)
        return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    std::freopen("CONOUT$", "w", stdout);
    std::freopen("CONOUT$", "w", stderr);
}

} // namespace zq
