// The settings as an operator edits them without the options dialog: a listing with the
// passwords hidden, and changes checked the way the dialog checks them.
#pragma once

#include "settings/SettingsTable.h"

#include <QStringList>

#include <optional>
#include <variant>

namespace zq {

class SettingsStore;

// Passwords: never printed.
bool isSecretSetting(Setting s);

// Every setting's stored text, or its default where nothing is stored. Writes nothing.
SettingsValues StoredSettings(SettingsStore& store, const SettingsValues& defaults);

// One "NAME=value" line per setting in table order: the stored text, or the default where
// nothing is stored, a password that is set as "********" (an empty one as ""). Writes nothing.
QStringList SettingsListing(SettingsStore& store, const SettingsValues& defaults);

struct SettingChange {
    Setting setting;
    QString value; // as it is stored (a port as its number)
};

// The speeds the options dialog offers: the only ones stored.
const QStringList& serialSpeeds();

// text without the blanks around it (spaces of any width). Tabs and line ends are control
// characters and stay, for the checks to refuse.
QString WithoutBlanksAround(const QString& text);

// The text stored for what an operator typed for setting s. Blanks around a number, a speed,
// an address, a name or a folder are typing, never part of the value (the services could not
// use them): they are dropped. Tabs and line ends are control characters: refused, not
// dropped. A password is kept as typed: a secret is never changed behind the operator's back,
// and SettingValueProblem refuses one that begins or ends with a blank. The options dialog's
// Apply and --set both use it before checking a value.
QString SettingValueAsStored(Setting s, const QString& typed);

// What is wrong with value for setting s, in one line naming the setting; nothing when the
// services can use it: no control characters; no blank around a password; BAUD one of
// serialSpeeds(); "0" or "1" for the two check boxes; G_PORT a port from 1 to 65535; IH_SITE,
// SYM_SA and G_IP a host name or address with an optional port; the FTP addresses the same or
// an ftp://, ftps:// or sftp:// address. A host setting may be empty (not configured). COMPORT
// is checked by its callers, who read a port name their own way. The options dialog's Apply
// and --set both use it.
std::optional<QString> SettingValueProblem(Setting s, const QString& value);

// "NAME=VALUE": a known name (any case), a port number from 1 to 255 (or "COMn") and a value
// SettingValueProblem finds nothing wrong with, taken as SettingValueAsStored gives it. The
// error is one line naming what is wrong.
std::variant<SettingChange, QString> ParseSettingChange(const QString& assignment);

} // namespace zq
