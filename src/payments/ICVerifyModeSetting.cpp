/*
 * Converts the card software's mode between the enum, the operator's names and the registry.
 * Reading looks at the "Training" value of kICVerifyModeKey, and a chosen mode becomes the change
 * list that Registry::apply makes.
 */
#include "payments/ICVerifyModeSetting.h"

namespace zq {

namespace {
const QLatin1String kTrainingValue("Training");
} // namespace

ICVerifyMode ReadICVerifyMode(Registry& registry)
{
    const RegistryRead<QString> training = registry.readString(QLatin1String(kICVerifyModeKey), kTrainingValue);
    // Only a missing key means no card software. A missing value, a value of another type or any
    // other failed read still counts as installed.
    if (training.status == RegistryStatus::KeyMissing)
        return ICVerifyMode::NotInstalled;
    // The comparison is case-sensitive, so "on" or "On" reads as Live.
    return training.ok() && training.value == QLatin1String("ON") ? ICVerifyMode::Training : ICVerifyMode::Live;
}

std::optional<ICVerifyMode> ICVerifyModeByName(const QString& name)
{
    // NotInstalled is matched through its name "absent", so all three names round-trip with
    // ICVerifyModeName.
    for (const ICVerifyMode mode : {ICVerifyMode::Live, ICVerifyMode::Training, ICVerifyMode::NotInstalled})
        if (name.compare(ICVerifyModeName(mode), Qt::CaseInsensitive) == 0)
            return mode;
    return std::nullopt;
}

QString ICVerifyModeName(ICVerifyMode mode)
{
    switch (mode) {
    case ICVerifyMode::Live: return QStringLiteral("live");
    case ICVerifyMode::Training: return QStringLiteral("training");
    case ICVerifyMode::NotInstalled: break;
    }
    return QStringLiteral("absent");
}

std::vector<RegistryChange> ICVerifyModeChanges(ICVerifyMode mode)
{
    const QString key = QLatin1String(kICVerifyModeKey);
    // Absent removes the whole key, so the next ReadICVerifyMode sees KeyMissing.
    if (mode == ICVerifyMode::NotInstalled)
        return {RegistryChange{RegistryChange::Kind::DeleteKey, key, {}, {}}};
    return {RegistryChange{RegistryChange::Kind::SetString, key, kTrainingValue,
                           mode == ICVerifyMode::Training ? QStringLiteral("ON") : QStringLiteral("OFF")}};
}

} // namespace zq
