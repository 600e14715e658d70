// What every registry does the same way: a set of changes made one after the other.
#include "platform/Registry.h"

namespace zq {

std::optional<QChar> Registry::unstorable(const QString&) const
{
    return std::nullopt;
}

RegistryStatus Registry::deleteKey(const QString&)
{
    // Registries that do not override deleteKey refuse it, so a DeleteKey change makes apply fail.
    return RegistryStatus::Refused;
}

// Changes are made one by one and stop at the first failure. Those already made stay unless an
// override undoes them.
Outcome Registry::apply(const std::vector<RegistryChange>& changes)
{
    for (const RegistryChange& change : changes) {
        RegistryStatus status = RegistryStatus::Ok;
        if (change.kind == RegistryChange::Kind::DeleteKey) {
            status = deleteKey(change.key);
        } else {
            // The key is created first because writeString needs an existing key.
            status = createKey(change.key);
            if (status == RegistryStatus::Ok)
                status = writeString(change.key, change.name, change.text);
        }
        // The failure text names the key for a removal, and the value name for a store.
        if (status != RegistryStatus::Ok)
            return Outcome::failure(change.kind == RegistryChange::Kind::DeleteKey
                                        ? QStringLiteral("key %1 not removed").arg(change.key)
                                        : QStringLiteral("%1 not stored").arg(change.name));
    }
    return Outcome::success();
}

} // namespace zq
