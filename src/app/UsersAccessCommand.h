// zevoqln --grant-users: what the Windows installer, which runs with administrator rights,
// runs once so that the bridge works under a cashier's standard account. It creates the
// settings key (32-bit view) and the activity log on drive C when they are missing, and
// grants the Users group write access to both. Not in --help: it is the installer's step.
#pragma once

#include <QString>

namespace zq {

class MachineRoot;

// 0 when both grants were made; 1, with the first failure on standard error, when not.
int RunGrantUsersCommand(const MachineRoot& root, const QString& executableBaseName);

} // namespace zq
