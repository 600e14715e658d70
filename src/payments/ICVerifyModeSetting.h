// The card software's mode as an operator sets it without editing the registry: the
// pseudo-setting ICVERIFY_MODE of --set and --settings, "live", "training" or "absent". It
// stands for the card software's own key (kICVerifyModeKey): absent removes the key (no card
// software: card commands answer that it is not installed), live and training store its
// "Training" value as "OFF" or "ON".
#pragma once

#include "payments/ICVerifyBridge.h"
#include "platform/Registry.h"

#include <optional>
#include <vector>

namespace zq {

inline constexpr char kICVerifyModeSetting[] = "ICVERIFY_MODE";

// The mode as the card path reads it from the registry.
ICVerifyMode ReadICVerifyMode(Registry& registry);
// "live", "training", "absent" (any case).
std::optional<ICVerifyMode> ICVerifyModeByName(const QString& name);
QString ICVerifyModeName(ICVerifyMode mode);
// The registry changes that give the card software this mode.
std::vector<RegistryChange> ICVerifyModeChanges(ICVerifyMode mode);

} // namespace zq
