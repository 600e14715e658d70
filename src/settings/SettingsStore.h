// The settings store: the 35 settings as REG_SZ values of HKEY_LOCAL_MACHINE
// "SOFTWARE\ZEVO\ZEVOQLN". It keeps no state: every call goes to the registry, opening and
// closing the key per value. Failures are silent; the caller's defaults stand in.
#pragma once

#include "base/Outcome.h"

#include "platform/Registry.h"
#include "settings/SettingsTable.h"

#include <QString>

#include <optional>
#include <vector>

namespace zq {

inline constexpr char kSettingsKey[] = "SOFTWARE\\ZEVO\\ZEVOQLN";

class SettingsStore {
public:
    // fixedPubTrackFtp is what LoadAllSettings returns for ST_FTP, whatever is stored.
    explicit SettingsStore(Registry& registry, QString fixedPubTrackFtp = QLatin1String(kPubTrackFtpHost));

    // value holds the caller's default on entry and the stored text on return. A missing
    // value, or one of an unreadable type, keeps the default and has it stored (creating
    // the key if needed). Without a readable key value is left as it is.
    void ReadSetting(const QString& name, QString& value);
    // Stores value as a REG_SZ (ANSI text), "" as a string of one NUL character. Does
    // nothing when the key does not exist (it is not created here) or may not be written;
    // true when the value was stored.
    bool WriteSetting(const QString& name, const QString& value);
    // The stored text of a value, read without writing anything; empty when it is missing
    // or cannot be read.
    std::optional<QString> StoredSetting(const QString& name);

    // Each entry holds its default on entry and its loaded value on return; reads in table
    // order and writes nothing. COMPORT keeps only its last character; ST_FTP comes back as the
    // fixed PubTrack address. Returns the changes that store the default of every value that is
    // missing or of an unreadable type (the key created if needed), for one Registry::apply.
    std::vector<RegistryChange> ReadAllSettings(SettingsValues& values);
    // ReadAllSettings, then the defaults of the missing values stored in one change (one wait
    // for the hive's lock at most); a failure says why.
    Outcome LoadAllSettings(SettingsValues& values);
    // Writes all 35 values in table order, except that SYM_DIRECTORY comes before BAUD, in one
    // change of the registry (the hive takes all or none). COMPORT is stored as its last
    // character ("COM3" as "3"). Nothing is written when the key is missing; a failure says why.
    Outcome SaveAllSettings(const SettingsValues& values);

    // Makes the changes in one change of the registry (the hive takes all or none).
    Outcome StoreChanges(const std::vector<RegistryChange>& changes) { return m_registry.apply(changes); }
    // The changes that SaveAllSettings makes: every value, in its order.
    static std::vector<RegistryChange> changesOfAll(const SettingsValues& values);
    // The change that stores value as setting s (an empty one as one NUL character), for a
    // set of changes made at once with Registry::apply.
    static RegistryChange changeOf(Setting s, const QString& value);
    // Why value cannot be stored for s as it is, in one line naming the setting and the first
    // character the registry cannot hold; nothing when it can.
    std::optional<QString> unstorable(Setting s, const QString& value) const;

private:
    // A REG_SZ's text, or a REG_DWORD's number as its signed decimal text ("9600").
    RegistryRead<QString> readText(const QString& name);

    Registry& m_registry;
    QString m_fixedPubTrackFtp;
};

} // namespace zq
