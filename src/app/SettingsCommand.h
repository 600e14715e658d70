// zevoqln --settings and --set: the stored settings without a window. Every change is checked
// first; all are stored in one change of the registry, or none; then a bridge running on the
// same root is asked to reload. Besides the 35 settings, ICVERIFY_MODE sets the card
// software's mode (live, training or absent). Neither command takes the bridge's instance lock.
#pragma once

#include <QStringList>

namespace zq {

class MachineRoot;

// Exit statuses of the settings commands.
inline constexpr int SettingsOk = 0;
inline constexpr int SettingsNotStored = 1; // the hive could not be read or written
inline constexpr int SettingsRefused = 2;   // a bad name or value: nothing changed

// Stores every "NAME=VALUE" of assignments (nothing when one is refused), then, when
// printListing, prints the 35 settings and ICVERIFY_MODE on stdout. A hive that cannot be
// read stops both, with the reason.
int RunSettingsCommand(const MachineRoot& root, const QStringList& assignments, bool printListing);

} // namespace zq
