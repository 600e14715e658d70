// The machine root on Windows: drive C is the real one. The root holds only the optional
// platform.ini (absent on a till) and the single-instance lock, in a folder every user of
// the till may write.
#include "platform/MachineRoot.h"

#include <QDir>

namespace zq {

QString MachineRoot::systemDefaultDir()
{
    QString data = qEnvironmentVariable("ProgramData");
    if (data.isEmpty())
        data = QStringLiteral("C:/ProgramData");
    return QDir::fromNativeSeparators(data) + QStringLiteral("/ZEVOQLN");
}

QString MachineRoot::driveC() const
{
    return QStringLiteral("C:/");
}

std::optional<QFileDevice::Permissions> MachineRoot::privateFilePermissions()
{
    return std::nullopt;
}

} // namespace zq
