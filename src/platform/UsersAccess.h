// Write access for every user of the machine to what the bridge writes, so that it runs under
// a cashier's standard account. It is granted once, by an administrator: the Windows
// installer runs "zevoqln --grant-users". The grantee is the Users group (every local and
// domain user of the machine); nothing else of the object's rights changes.
#pragma once

#include "base/Outcome.h"

#include <QString>

namespace zq {

// A key of HKEY_LOCAL_MACHINE ("SOFTWARE\ZEVO\ZEVOQLN", in the view the registry component
// uses), created when missing: its values may be read and written, and its subkeys created,
// by the Users group, in the key and in every key below it.
Outcome GrantUsersWriteToRegistryKey(const QString& key);

// A file, created empty when missing: it may be read and written (appended to, cut back) by
// the Users group. Neither renaming nor removing it is granted.
Outcome GrantUsersWriteToFile(const QString& path);

} // namespace zq
