/*
 * Turns "NAME=VALUE" assignments into registry changes, stores them through the registry, and asks
 * a bridge running on the same root to reload. It can then print the listing. Every assignment is
 * turned into changes before the hive is checked or written. So a bad name or value gives
 * SettingsRefused even when the hive is unreadable, and a refusal or a failed read stores nothing.
 */
#include "app/SettingsCommand.h"

#include "base/PlatformIni.h"
#include "payments/ICVerifyModeSetting.h"
#include "platform/BridgeInstance.h"
#include "platform/Console.h"
#include "platform/MachineRoot.h"
#include "platform/Registry.h"
#include "settings/SettingsCommands.h"
#include "settings/SettingsStore.h"

#include <cstdio>
#include <vector>

namespace zq {

namespace {

// The registry changes of the given "NAME=VALUE" assignments, or the one line that refuses them.
std::variant<std::vector<RegistryChange>, QString> changesOf(const QStringList& assignments, const SettingsStore& store)
{
    // Collects the changes of every assignment in order; an empty assignments list gives an empty
    // list, not a refusal.
    std::vector<RegistryChange> changes;
    for (const QString& assignment : assignments) {
        const QString name = assignment.section(QLatin1Char('='), 0, 0);
        // ICVERIFY_MODE is no stored setting: it is matched without regard to case and expands
        // into the changes that ICVerifyModeChanges gives for the mode.
        if (name.compare(QLatin1String(kICVerifyModeSetting), Qt::CaseInsensitive) == 0) {
            // Blanks around it are typing, as around every value but a password.
            const QString value = WithoutBlanksAround(assignment.mid(name.size() + 1));
            const std::optional<ICVerifyMode> mode = ICVerifyModeByName(value);
            // An assignment with no '=' at all is refused here even though its name matched.
            if (!mode || !assignment.contains(QLatin1Char('=')))
                return QStringLiteral("%1 is \"live\", \"training\" or \"absent\", not \"%2\"")
                    .arg(QLatin1String(kICVerifyModeSetting), value);
            for (RegistryChange& change : ICVerifyModeChanges(*mode))
                changes.push_back(std::move(change));
            continue;
        }
        // Every other assignment goes through the stored settings' own parser, and then through
        // the store's check of whether that value can be stored.
        auto parsed = ParseSettingChange(assignment);
        if (QString* error = std::get_if<QString>(&parsed))
            return std::move(*error);
        const SettingChange& change = std::get<SettingChange>(parsed);
        if (std::optional<QString> refused = store.unstorable(change.setting, change.value))
            return *std::move(refused);
        changes.push_back(SettingsStore::changeOf(change.setting, change.value));
    }
    return changes;
}

// Only a bridge that runs on this root is asked; without one there is nothing to reload.
void askRunningBridgeToReload(const MachineRoot& root)
{
    const qint64 pid = RunningBridge(root.lockPath());
    if (pid == 0)
        PrintStatus(QStringLiteral("no bridge runs on %1: the settings apply when it starts").arg(root.dir()));
    else if (AskBridgeToReload(pid))
        PrintStatus(QStringLiteral("asked the bridge running as process %1 to reload its settings").arg(pid));
    else
        PrintStatus(QStringLiteral("the bridge running as process %1 could not be asked to reload: restart it").arg(pid));
}

} // namespace

int RunSettingsCommand(const MachineRoot& root, const QStringList& assignments, bool printListing)
{
    const PlatformIni ini = PlatformIni::load(root.iniPath());
    const std::unique_ptr<Registry> registry = Registry::open(root);
    SettingsStore store(*registry, fixedPubTrackFtp(ini));

    // Checked before the hive is read, so a typing mistake is reported (exit 2) without touching
    // the registry.
    auto changes = changesOf(assignments, store);
    if (const QString* error = std::get_if<QString>(&changes)) {
        PrintStatus(*error + QStringLiteral(": nothing changed"));
        return SettingsRefused;
    }
    // A hive that cannot be read is neither listed as defaults nor written over.
    if (const Outcome readable = registry->readable(); !readable) {
        // The ": nothing changed" suffix only makes sense when there was something to change; a
        // plain listing gets the bare reason.
        PrintStatus(readable.error() + (assignments.isEmpty() ? QString() : QStringLiteral(": nothing changed")));
        return SettingsNotStored;
    }
    if (!assignments.isEmpty()) {
        // The whole list, ICVERIFY_MODE's changes included, goes to the registry in a single apply
        // call.
        if (const Outcome stored = registry->apply(std::get<std::vector<RegistryChange>>(changes)); !stored) {
            PrintStatus(stored.error() + QStringLiteral(": nothing changed"));
            return SettingsNotStored;
        }
        // Only reached after a successful store, so a bridge is never asked to reload settings
        // that were not written.
        askRunningBridgeToReload(root);
    }

    if (printListing) {
        SettingsValues defaults = SettingsValues::defaults();
        // The listing's default for ST_FTP is the one fixedPubTrackFtp takes from platform.ini,
        // the same value the store was built with, not the built-in default.
        defaults[Setting::ST_FTP] = fixedPubTrackFtp(ini);
        QStringList lines = SettingsListing(store, defaults);
        // ICVERIFY_MODE is read back from the registry and printed last, after the stored
        // settings.
        lines << QLatin1String(kICVerifyModeSetting) + QLatin1Char('=') + ICVerifyModeName(ReadICVerifyMode(*registry));
        for (const QString& line : lines)
            std::printf("%s\n", qPrintable(line));
        // Flushed so the listing is out on stdout before the exit status is returned.
        std::fflush(stdout);
    }
    return SettingsOk;
}

} // namespace zq
