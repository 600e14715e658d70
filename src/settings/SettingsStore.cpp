// The registry-backed settings store: single values and the whole-set load and save.
#include "settings/SettingsStore.h"

namespace zq {

namespace {

const QString& settingsKey()
{
    static const QString key = QLatin1String(kSettingsKey);
    return key;
}

// Table order, with SYM_DIRECTORY moved to just before BAUD.
std::array<Setting, kSettingCount> saveOrder()
{
    std::array<Setting, kSettingCount> order{};
    std::size_t n = 0;
    for (const SettingDef& def : kSettings) {
        if (def.id == Setting::SYM_DIRECTORY)
            continue;
        if (def.id == Setting::BAUD)
            order[n++] = Setting::SYM_DIRECTORY;
        order[n++] = def.id;
    }
    return order;
}

} // namespace

SettingsStore::SettingsStore(Registry& registry, QString fixedPubTrackFtp)
    : m_registry(registry), m_fixedPubTrackFtp(std::move(fixedPubTrackFtp))
{
}

RegistryRead<QString> SettingsStore::readText(const QString& name)
{
    RegistryRead<QString> text = m_registry.readString(settingsKey(), name);
    if (text.status != RegistryStatus::WrongType)
        return text;
    const RegistryRead<quint32> number = m_registry.readDword(settingsKey(), name);
    text.status = number.status;
    if (number.ok())
        text.value = QString::number(qint32(number.value));
    return text;
}

void SettingsStore::ReadSetting(const QString& name, QString& value)
{
    m_registry.createKey(settingsKey());
    const RegistryRead<QString> stored = readText(name);
    if (stored.ok()) {
        value = stored.value;
        return;
    }
    // Only a value that is missing or of an unreadable type is replaced by the default. Any
    // other failure leaves the stored value alone: a read that fails once must not cost the
    // operator a setting.
    if (stored.status == RegistryStatus::ValueMissing || stored.status == RegistryStatus::WrongType)
        WriteSetting(name, value);
}

bool SettingsStore::WriteSetting(const QString& name, const QString& value)
{
    const QString text = value.isEmpty() ? QString(QChar(0)) : value;
    return m_registry.writeString(settingsKey(), name, text) == RegistryStatus::Ok;
}

std::optional<QString> SettingsStore::StoredSetting(const QString& name)
{
    RegistryRead<QString> stored = readText(name);
    if (!stored.ok())
        return std::nullopt;
    return std::move(stored.value);
}

std::vector<RegistryChange> SettingsStore::ReadAllSettings(SettingsValues& values)
{
    values[Setting::COMPORT] = values[Setting::COMPORT].right(1);
    std::vector<RegistryChange> missing;
    for (const SettingDef& def : kSettings) {
        const RegistryRead<QString> stored = readText(QLatin1String(def.key));
        if (stored.ok())
            values[def.id] = stored.value;
        // As ReadSetting: only a missing value (or key) or one of an unreadable type is
        // replaced by the default; a read that failed leaves the stored value alone.
        else if (stored.status == RegistryStatus::ValueMissing || stored.status == RegistryStatus::WrongType
                 || stored.status == RegistryStatus::KeyMissing)
            missing.push_back(changeOf(def.id, values[def.id]));
    }
    values[Setting::ST_FTP] = m_fixedPubTrackFtp;
    return missing;
}

Outcome SettingsStore::LoadAllSettings(SettingsValues& values)
{
    const std::vector<RegistryChange> missing = ReadAllSettings(values);
    if (missing.empty())
        return Outcome::success();
    return m_registry.apply(missing);
}

std::vector<RegistryChange> SettingsStore::changesOfAll(const SettingsValues& values)
{
    std::vector<RegistryChange> changes;
    for (const Setting s : saveOrder())
        changes.push_back(changeOf(s, s == Setting::COMPORT ? values[s].right(1) : values[s]));
    return changes;
}

RegistryChange SettingsStore::changeOf(Setting s, const QString& value)
{
    return RegistryChange{RegistryChange::Kind::SetString, settingsKey(), QLatin1String(settingDef(s).key),
                          value.isEmpty() ? QString(QChar(0)) : value};
}

std::optional<QString> SettingsStore::unstorable(Setting s, const QString& value) const
{
    const std::optional<QChar> c = m_registry.unstorable(value);
    if (!c)
        return std::nullopt;
    return QStringLiteral("%1 cannot hold \"%2\": the settings store keeps ANSI text (one byte per character)")
        .arg(QLatin1String(settingDef(s).key), *c);
}

Outcome SettingsStore::SaveAllSettings(const SettingsValues& values)
{
    // As WriteSetting, a save does not create the key.
    if (readText(QLatin1String(settingDef(Setting::SYM_DFA).key)).status == RegistryStatus::KeyMissing)
        return Outcome::failure(QStringLiteral("The settings could not be stored (the settings key is missing)"));
    if (const Outcome saved = m_registry.apply(changesOfAll(values)); !saved)
        return Outcome::failure(QStringLiteral("The settings could not be stored (%1)").arg(saved.error()));
    return Outcome::success();
}

} // namespace zq
