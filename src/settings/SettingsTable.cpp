// Look-ups over the settings table and the SettingsValues helpers.
#include "settings/SettingsTable.h"

#include "base/PlatformIni.h"

namespace zq {

// A linear scan of the 35 rows in table order; the first row whose key matches wins, so "sym_dfa"
// finds SYM_DFA, and an unknown name gives nothing.
std::optional<Setting> settingByKey(const QString& key)
{
    for (const SettingDef& def : kSettings)
        if (key.compare(QLatin1String(def.key), Qt::CaseInsensitive) == 0)
            return def.id;
    return std::nullopt;
}

std::optional<Setting> settingByField(const QString& field)
{
    for (const SettingDef& def : kSettings)
        if (field == QLatin1String(def.field))
            return def.id;
    return std::nullopt;
}

QString fixedPubTrackFtp(const PlatformIni& ini)
{
    return ini.value(QStringLiteral("hosts"), QStringLiteral("pubtrackftp"), QLatin1String(kPubTrackFtpHost));
}

// Starts with every setting empty and fills each from its table row's default, so COMPORT comes
// out as "1".
SettingsValues SettingsValues::defaults()
{
    SettingsValues values;
    for (const SettingDef& def : kSettings)
        values[def.id] = QLatin1String(def.defaultValue);
    return values;
}

QString SettingsValues::value(const QString& key) const
{
    const auto s = settingByKey(key);
    // An unknown key gives an empty QString, the same as a known setting that holds "".
    return s ? (*this)[*s] : QString();
}

} // namespace zq
