#include "settings/SettingsCommands.h"

#include "platform/SerialComm.h"
#include "settings/SettingsStore.h"

namespace zq {

bool isSecretSetting(Setting s)
{
    switch (s) {
    case Setting::SYM_DFP:
    case Setting::SYM_SP:
    case Setting::PASSWORD:
    case Setting::G_PASS:
    case Setting::AT_PASSWORD:
    case Setting::ST_PASSWORD:
    case Setting::BC_PASSWORD:
    case Setting::PB_PASSWORD:
        return true;
    default:
        return false;
    }
}

SettingsValues StoredSettings(SettingsStore& store, const SettingsValues& defaults)
{
    SettingsValues values;
    for (const SettingDef& def : kSettings)
        values[def.id] = store.StoredSetting(QLatin1String(def.key)).value_or(defaults[def.id]);
    return values;
}

QStringList SettingsListing(SettingsStore& store, const SettingsValues& defaults)
{
    const SettingsValues values = StoredSettings(store, defaults);
    QStringList lines;
    for (const SettingDef& def : kSettings)
        lines << QLatin1String(def.key) + QLatin1Char('=')
                + (isSecretSetting(def.id) ? QStringLiteral("********") : values[def.id]);
    return lines;
}

std::variant<SettingChange, QString> ParseSettingChange(const QString& assignment)
{
    const qsizetype eq = assignment.indexOf(QLatin1Char('='));
    if (eq < 0)
        return QStringLiteral("\"%1\" is not NAME=VALUE").arg(assignment);
    const QString name = assignment.left(eq);
    QString value = assignment.mid(eq + 1);
    const std::optional<Setting> setting = settingByKey(name);
    if (!setting)
        return QStringLiteral("unknown setting \"%1\"").arg(name);
    const QLatin1String key(settingDef(*setting).key);
    for (const QChar c : value)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QStringLiteral("%1 may not hold control characters").arg(key);
    switch (*setting) {
    case Setting::COMPORT: {
        const QString digits = value.startsWith(QLatin1String("COM"), Qt::CaseInsensitive) ? value.mid(3) : value;
        bool ok = false;
        const int port = digits.toInt(&ok);
        if (!ok || port < 1 || port > SerialComm::MaxPortNumber)
            return QStringLiteral("COMPORT \"%1\" is not a port number from 1 to %2")
                .arg(value)
                .arg(SerialComm::MaxPortNumber);
        value = QString::number(port);
        break;
    }
    case Setting::BAUD:
        if (!SerialComm::isValidSettings(value + QStringLiteral(",n,8,1")))
            return QStringLiteral("BAUD \"%1\" is not a speed").arg(value);
        break;
    case Setting::G_USEGIVEX:
    case Setting::CG:
        if (value != QLatin1String("0") && value != QLatin1String("1"))
            return QStringLiteral("%1 is \"0\" or \"1\", not \"%2\"").arg(key, value);
        break;
    default:
        break;
    }
    return SettingChange{*setting, value};
}

} // namespace zq
