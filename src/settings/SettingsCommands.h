// The settings as an operator edits them without the options dialog: a listing with the
// passwords hidden, and changes checked the way the dialog checks them.
#pragma once

#include "settings/SettingsTable.h"

#include <QStringList>

#include <variant>

namespace zq {

class SettingsStore;

// Passwords: never printed.
bool isSecretSetting(Setting s);

// Every setting's stored text, or its default where nothing is stored. Writes nothing.
SettingsValues StoredSettings(SettingsStore& store, const SettingsValues& defaults);

// One "NAME=value" line per setting in table order: the stored text, or the default where
// nothing is stored, passwords as "********". Writes nothing.
QStringList SettingsListing(SettingsStore& store, const SettingsValues& defaults);

struct SettingChange {
    Setting setting;
    QString value; // as it is stored (a port as its number)
};

// "NAME=VALUE": a known name (any case), a port number from 1 to 255 (or "COMn"), a speed
// the serial line accepts, "0" or "1" for the two check boxes, and no control characters
// anywhere. The error is one line naming what is wrong.
std::variant<SettingChange, QString> ParseSettingChange(const QString& assignment);

} // namespace zq
