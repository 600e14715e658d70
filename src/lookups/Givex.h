// The Givex gift-card message: the framed request built from a host gift-card command and
// the decoding of Givex's framed reply into a code and a text.
#pragma once

#include "model/StatusRow.h"

#include <QChar>
#include <QString>

#include <optional>

namespace zq {

inline constexpr QChar kGivexFS{28};
inline constexpr QChar kGivexSTX{2};
inline constexpr QChar kGivexETX{3};

// Givex type of a host command: "SA" -> "A", "RE" -> "VS", "IN" -> "B", "DE" -> "C"
// (first two characters, any case); "" for anything else.
QString GivexType(const QString& command);

// STX type FS "0" FS "ZEVO" FS user [FS password] FS card [FS amount] ETX. Type "B" carries no
// password and no amount; type "C" sends an empty amount as "0.00".
QString BuildGivexMessage(const QString& type, const QString& user, const QString& password,
                          const QString& card, const QString& amount);

// Decodes a reply: STX type, an unused field, the result code, then one or two fields up
// to ETX. Code 0 gives "210" with, for a balance ("B") reply, its first field, else the
// second field and, as a further column, the first field up to its first ":" (the whole
// field when it has no ":"). Any other code is shown as received with the first field as
// text. A reply without its ETX was cut short and gives IncompleteReplyRow() ("989"), never
// "210". A reply that is not framed (no leading STX) or whose code field holds no number
// gives no row.
std::optional<StatusRow> DecodeGivexReply(QString reply);

} // namespace zq
