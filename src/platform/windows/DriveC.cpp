// Drive C on Windows: the real one.
#include "platform/MachineRoot.h"

namespace zq {

QString MachineRoot::driveC() const
{
    return QStringLiteral("C:/");
}

} // namespace zq
