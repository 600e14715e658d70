// The named event a bridge on Windows keeps while its link holds a COM port, so that --check
// can tell the bridge's port from one held by another program (either way the port does not
// open a second time). It goes with the last handle to it, when the link closes or the
// process ends. Made in the Global namespace where the process may, as the reload event is.
#pragma once

#include <QString>
#include <QtGlobal>

namespace zq {

// "COM3", "\\.\COM3" and "com3" name the same port: the event's name takes its bare name in
// capitals (a kernel object's name holds no backslash after its namespace).
inline QString heldPortEventName(qint64 pid, const QString& device, bool global)
{
    QString port = device.startsWith(QLatin1String("\\\\.\\")) ? device.mid(4) : device;
    port = port.toUpper().replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QStringLiteral("%1\\ZEVOQLN-port-%2-%3")
        .arg(global ? QStringLiteral("Global") : QStringLiteral("Local"))
        .arg(pid)
        .arg(port);
}

} // namespace zq
