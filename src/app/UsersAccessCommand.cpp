/*
 * Grants the Users group write access to the settings key and then to the activity log, stopping
 * at the first failure, which goes to stderr.
 */
#include "app/UsersAccessCommand.h"

#include "hostlink/ActivityLog.h"
#include "platform/Console.h"
#include "platform/UsersAccess.h"
#include "settings/SettingsStore.h"

namespace zq {

int RunGrantUsersCommand(const MachineRoot& root, const QString& executableBaseName)
{
    // The log's grant is only tried when the key's succeeded, so granted always holds the first
    // failure.
    Outcome granted = GrantUsersWriteToRegistryKey(QString::fromLatin1(kSettingsKey));
    if (granted) {
        const QString logPath = ActivityLog(root, executableBaseName).path();
        // An empty log path counts as a failure rather than a grant to nothing.
        granted = logPath.isEmpty() ? Outcome::failure(QStringLiteral("the activity log has no path"))
                                    : GrantUsersWriteToFile(logPath);
    }
    if (granted)
        return 0;
    PrintStatus(granted.error());
    return 1;
}

} // namespace zq
