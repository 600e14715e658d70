// A settings reader over a plain map, for tests of the lookups.
#pragma once

#include "settings/SettingsReader.h"

#include <QMap>

namespace zq::test {

class FakeSettings : public SettingsReader {
public:
    QMap<QString, QString> values;
    QString setting(const QString& key) override { return values.value(key); }
};

} // namespace zq::test
