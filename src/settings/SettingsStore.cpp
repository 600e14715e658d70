// The registry-backed settings store: single values, the typed query beneath them, and the
// whole-set load and save.
#include "settings/SettingsStore.h"

#include <QByteArray>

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

void SettingsStore::ReadSetting(const QString& name, QString& value)
{
    RegKey key = 0;
    if (m_registry.openKey(settingsKey(), KEY_QUERY_VALUE, &key) == 0
        || m_registry.createKey(settingsKey(), KEY_WRITE, &key) == 0)
        m_registry.closeKey(key);
    if (m_registry.openKey(settingsKey(), KEY_QUERY_VALUE, &key) != 0)
        return;
    RegistryValue stored;
    const long rc = QueryRegistryValue(m_registry, key, name, stored);
    m_registry.closeKey(key);
    if (rc == 0) {
        value = registryValueText(stored);
        return;
    }
    // Only a value that is missing or of an unreadable type is replaced by the default. Any
    // other failure leaves the stored value alone: a read that fails once must not cost the
    // operator a setting.
    if (rc == RegResult::FileNotFound || rc == RegResult::UnsupportedType)
        WriteSetting(name, value);
}

bool SettingsStore::WriteSetting(const QString& name, const QString& value)
{
    RegKey key = 0;
    if (m_registry.openKey(settingsKey(), KEY_QUERY_VALUE, &key) != 0)
        return false;
    m_registry.closeKey(key);
    QByteArray data = value.isEmpty() ? QByteArray(1, '\0') : value.toLatin1();
    data.append('\0');
    if (m_registry.createKey(settingsKey(), KEY_WRITE, &key) != 0)
        return false;
    const long rc = m_registry.setValue(key, name, RegType::Sz, reinterpret_cast<const quint8*>(data.constData()),
                                        quint32(data.size()));
    m_registry.closeKey(key);
    return rc == RegResult::Success;
}

std::optional<QString> SettingsStore::StoredSetting(const QString& name)
{
    RegKey key = 0;
    if (m_registry.openKey(settingsKey(), KEY_QUERY_VALUE, &key) != 0)
        return std::nullopt;
    RegistryValue stored;
    const long rc = QueryRegistryValue(m_registry, key, name, stored);
    m_registry.closeKey(key);
    if (rc != 0)
        return std::nullopt;
    return registryValueText(stored);
}

void SettingsStore::LoadAllSettings(SettingsValues& values)
{
    values[Setting::COMPORT] = values[Setting::COMPORT].right(1);
    for (const SettingDef& def : kSettings)
        ReadSetting(QLatin1String(def.key), values[def.id]);
    values[Setting::ST_FTP] = m_fixedPubTrackFtp;
}

void SettingsStore::SaveAllSettings(const SettingsValues& values)
{
    for (const Setting s : saveOrder()) {
        const QString& text = values[s];
        WriteSetting(QLatin1String(settingDef(s).key), s == Setting::COMPORT ? text.right(1) : text);
    }
}

} // namespace zq
