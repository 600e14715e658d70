// Read access to the running copy of the settings. The options object implements it; tests
// pass a plain map.
#pragma once

#include "settings/SettingsTable.h"

#include <QString>

namespace zq {

class SettingsReader {
public:
    virtual ~SettingsReader() = default;
    // The current text of the setting's field.
    virtual QString setting(Setting s) = 0;
};

} // namespace zq
