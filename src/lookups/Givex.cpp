// Givex request framing and reply decoding.
#include "lookups/Givex.h"

#include "model/NextToken.h"
#include "lookups/ReplyText.h"

namespace zq {

namespace {
// Looks for a digit after an optional sign and one optional dot. "-.5" and "+3" pass; "-", "." and
// "x1" do not.
bool startsWithNumber(const QString& text)
{
    const QString t = text.trimmed();
    qsizetype i = (t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+'))) ? 1 : 0;
    if (i < t.size() && t.at(i) == QLatin1Char('.'))
        ++i;
    return i < t.size() && t.at(i) >= QLatin1Char('0') && t.at(i) <= QLatin1Char('9');
}
} // namespace

QString GivexType(const QString& command)
{
    const QString code = command.left(2).toUpper();
    if (code == QLatin1String("SA"))
        return QStringLiteral("A");
    if (code == QLatin1String("RE"))
        return QStringLiteral("VS");
    if (code == QLatin1String("IN"))
        return QStringLiteral("B");
    if (code == QLatin1String("DE"))
        return QStringLiteral("C");
    return {};
}

QString BuildGivexMessage(const QString& type, const QString& user, const QString& password,
                          const QString& card, const QString& amount)
{
    QString message = kGivexSTX + type + kGivexFS + QLatin1Char('0') + kGivexFS + QStringLiteral("ZEVO")
        + kGivexFS + user;
    // A balance request ("B") carries no password and no amount, only the card after the user.
    if (type == QLatin1String("B"))
        return message + kGivexFS + card + kGivexETX;
    // A "C" request with no amount sends "0.00" rather than an empty field.
    const QString sentAmount = (type == QLatin1String("C") && amount.isEmpty()) ? QStringLiteral("0.00") : amount;
    return message + kGivexFS + password + kGivexFS + card + kGivexFS + sentAmount + kGivexETX;
}

std::optional<StatusRow> DecodeGivexReply(QString reply)
{
    const QString fs(kGivexFS);
    // The end marker is checked before the start. A reply still lacking its end gives the
    // incomplete row, so it can be read further; one with an end but a wrong start gives no
    // result.
    if (!reply.contains(kGivexETX))
        return IncompleteReplyRow();
    if (!reply.startsWith(kGivexSTX))
        return std::nullopt;
    // The first token still holds the start marker before the type, so character 1 is the type's
    // first letter.
    const bool balance = NextToken(reply, fs).mid(1, 1) == QLatin1String("B");
    NextToken(reply, fs);
    const QString code = NextToken(reply, fs);
    if (!startsWithNumber(code))
        return std::nullopt;
    QString rest = NextToken(reply, QString(kGivexETX));

    // A code whose leading number is not 0 is an error, and the field after it becomes the row's
    // text.
    if (LeadingNumber(code) != 0)
        return StatusRow{code, NextToken(rest, fs), {}};

    const QString first = NextToken(rest, fs);
    if (balance)
        return StatusRow{QStringLiteral("210"), first, {}};
    // For any other request, the first field up to its first colon goes into the row's third
    // value. The next field, the amount, becomes the text under code "210".
    const qsizetype colon = first.indexOf(QLatin1Char(':'));
    const QString beforeColon = colon < 0 ? first : first.left(colon);
    const QString amount = NextToken(rest, fs);
    return StatusRow{QStringLiteral("210"), amount, {beforeColon}};
}

} // namespace zq
