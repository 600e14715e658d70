// The bridge that serves a machine root, as other processes of the same program (--set,
// --check) find it. A bridge holds its instance lock (<root>/zevoqln.lock, a QLockFile that
// records its process id) for as long as it runs; a record is believed only while the system
// confirms that process: on Linux it holds the lock file's flock, on Windows it has the reload
// event that its signal watcher makes. Asking it to reload is SIGHUP on Linux and that event
// on Windows (posix/BridgeInstance.cpp, windows/BridgeInstance.cpp). Which serial device it
// holds, the system says too: on Linux its open files in /proc, on Windows an event its COM
// port link makes for as long as it holds the port (windows/HeldPortEvent.h).
#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace zq {

// Why the record at lockPath is none a bridge wrote (a FIFO or a device there would hold a
// reader for ever, a link may lead anywhere); nothing when it is a small regular file or there
// is none.
std::optional<QString> LockRecordProblem(const QString& lockPath);

// The process id of the bridge that holds the instance lock at lockPath; 0 when none runs
// (no lock file, one left by a bridge that has ended, or a record no bridge wrote). Takes no
// lock and writes nothing.
qint64 RunningBridge(const QString& lockPath);

// Whether the bridge running as process pid holds serial device open (a path, a link to one,
// or a COM port name); nothing when this process may not see that (on Linux, a bridge of
// another user, for a user other than root).
std::optional<bool> BridgeHoldsDevice(qint64 pid, const QString& device);

// Asks the bridge running as process pid to reload its settings; false when it could not
// be asked.
bool AskBridgeToReload(qint64 pid);

} // namespace zq
