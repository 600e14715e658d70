// Read access to the running copy of the settings, by registry value name ("G_IP", "SAN").
// The options object implements it; tests pass a plain map.
#pragma once

#include <QString>

namespace zq {

class SettingsReader {
public:
    virtual ~SettingsReader() = default;
    // The current text of the setting's field; "" for an unknown name.
    virtual QString setting(const QString& key) = 0;
};

} // namespace zq
