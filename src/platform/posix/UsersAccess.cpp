// Linux has no such grant: the hive and drive C are files of the machine root folder, whose
// owner and mode the installation sets.
#include "platform/UsersAccess.h"

namespace zq {

namespace {

Outcome notHere()
{
    return Outcome::failure(QStringLiteral("granting the Users group write access is done on Windows only; "
                                           "here the machine root folder's owner and mode decide"));
}

} // namespace

Outcome GrantUsersWriteToRegistryKey(const QString&)
{
    return notHere();
}

Outcome GrantUsersWriteToFile(const QString&)
{
    return notHere();
}

} // namespace zq
