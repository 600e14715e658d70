// Drive C on Linux: the folder drive_c of the machine root.
#include "platform/MachineRoot.h"

namespace zq {

QString MachineRoot::driveC() const
{
    return m_dir + QStringLiteral("/drive_c");
}

} // namespace zq
