// A settings reader over a plain map, for tests of the lookups.
#pragma once

#include "settings/SettingsReader.h"

#include <QMap>

namespace zq::test {

class FakeSettings : public SettingsReader {
public:
    QMap<QString, QString> values; // by registry value name
    QString setting(Setting s) override { return values.value(QLatin1String(settingDef(s).key)); }
};

} // namespace zq::test
