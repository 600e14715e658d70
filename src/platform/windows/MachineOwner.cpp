#include "platform/MachineOwner.h"

namespace zq {

// The rights of drive C and of the registry are the machine's own: a program run by an
// administrator uses them as they are.
OwnerSwitch ActAsMachineOwner(const QString&)
{
    return {};
}

} // namespace zq
