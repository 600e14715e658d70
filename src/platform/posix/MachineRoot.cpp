// The machine root on Linux: drive C is the folder drive_c of the root.
#include "platform/MachineRoot.h"

#include <QDir>

namespace zq {

QString MachineRoot::systemDefaultDir()
{
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty())
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/zevoqln");
}

QString MachineRoot::driveC() const
{
    return m_dir + QStringLiteral("/drive_c");
}

std::optional<QFileDevice::Permissions> MachineRoot::privateFilePermissions()
{
    return QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
}

} // namespace zq
