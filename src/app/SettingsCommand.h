// zevoqln --settings and --set: the stored settings without a window. A change is checked
// first, stored only when every given change is valid, and a bridge running on the same
// root is asked to reload.
#pragma once

#include <QStringList>

namespace zq {

class MachineRoot;

// Exit statuses of the settings commands.
inline constexpr int SettingsOk = 0;
inline constexpr int SettingsNotStored = 1; // the hive could not be written
inline constexpr int SettingsRefused = 2;   // a bad name or value: nothing changed

// Stores every "NAME=VALUE" of assignments (nothing when one is refused), then, when
// printListing, prints the 35 settings on stdout.
int RunSettingsCommand(const MachineRoot& root, const QStringList& assignments, bool printListing);

} // namespace zq
