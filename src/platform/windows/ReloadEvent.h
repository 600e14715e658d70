// The named event a bridge on Windows waits on to reload its settings: one per process, so
// that the event's existence also shows that the process runs. It is made in the Global
// namespace where the process may (a service, an administrator), else in its session's.
#pragma once

#include <QString>
#include <QtGlobal>

namespace zq {

inline QString reloadEventName(qint64 pid, bool global)
{
    return QStringLiteral("%1\\ZEVOQLN-reload-%2").arg(global ? QStringLiteral("Global") : QStringLiteral("Local")).arg(pid);
}

} // namespace zq
