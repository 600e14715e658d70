// Who the program acts as on a machine root. Started by root on a machine root that another
// user owns (the service account's /var/lib/zevoqln), the program takes on that user for good
// before it reads or writes anything there: its user, its group and its groups, and its home
// as HOME. What that user can plant in the root (a link where a file is expected, a card
// processor command in platform.ini) then reaches no further than that user could reach
// itself. On Windows the machine's own folders and registry keep their rights: nothing
// changes.
#pragma once

#include "base/Outcome.h"

#include <QString>

namespace zq {

// Takes on the owner of rootDir when the program runs as root and another user owns it. Gives
// that user's name, or nothing when the program stays as it is (not root, the root is root's
// own or does not exist yet). Fails, taking on nobody, when the owner has no account or the
// switch does not hold; the program must not go on then.
struct OwnerSwitch {
    Outcome outcome = Outcome::success();
    QString user; // the user taken on; empty when nothing changed
};
OwnerSwitch ActAsMachineOwner(const QString& rootDir);

} // namespace zq
