#include "app/SettingsCommand.h"

#include "platform/Console.h"
#include "platform/MachineRoot.h"
#include "platform/PlatformIni.h"
#include "platform/Registry.h"
#include "platform/SignalWatcher.h"
#include "settings/SettingsCommands.h"
#include "settings/SettingsStore.h"

#include <QLockFile>

#include <cstdio>
#include <vector>

namespace zq {

namespace {

// A bridge serving this root holds its instance lock; it is asked to reload.
void askRunningBridgeToReload(const MachineRoot& root)
{
    QLockFile lock(root.dir() + QStringLiteral("/zevoqln.lock"));
    if (lock.tryLock(0))
        return;
    qint64 pid = 0;
    QString host;
    QString app;
    if (lock.getLockInfo(&pid, &host, &app) && SignalWatcher::askToReload(pid))
        PrintStatus(QStringLiteral("asked the bridge running as process %1 to reload its settings").arg(pid));
    else
        PrintStatus(QStringLiteral("a bridge runs on %1 but could not be asked to reload: restart it").arg(root.dir()));
}

} // namespace

int RunSettingsCommand(const MachineRoot& root, const QStringList& assignments, bool printListing)
{
    std::vector<SettingChange> changes;
    for (const QString& assignment : assignments) {
        auto parsed = ParseSettingChange(assignment);
        if (const QString* error = std::get_if<QString>(&parsed)) {
            PrintStatus(*error + QStringLiteral(": nothing changed"));
            return SettingsRefused;
        }
        changes.push_back(std::get<SettingChange>(parsed));
    }

    const PlatformIni ini = PlatformIni::load(root.iniPath());
    const std::unique_ptr<Registry> registry = Registry::open(root);
    SettingsStore store(*registry, fixedPubTrackFtp(ini));
    SettingsValues defaults = SettingsValues::defaults();
    defaults[Setting::ST_FTP] = fixedPubTrackFtp(ini);

    for (const SettingChange& change : changes) {
        const QLatin1String key(settingDef(change.setting).key);
        QString current = defaults[change.setting];
        store.ReadSetting(key, current); // creates the key (and a missing value) first
        if (!store.WriteSetting(key, change.value)) {
            PrintStatus(QStringLiteral("cannot write %1: %2 not stored").arg(root.hivePath(), key));
            return SettingsNotStored;
        }
    }
    if (!changes.empty())
        askRunningBridgeToReload(root);

    if (printListing) {
        for (const QString& line : SettingsListing(store, defaults))
            std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
    }
    return SettingsOk;
}

} // namespace zq
