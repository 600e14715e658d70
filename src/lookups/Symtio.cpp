// Symtio activation request and reply.
#include "lookups/Symtio.h"

#include "model/NextToken.h"

namespace zq {

// The six fields are taken in order off the front of fields; words past the sixth are not sent.
QString BuildSymtioBody(QString fields, const QString& san, const QString& password, const QString& transactionId)
{
    const QString blank = QStringLiteral(" ");
    const QString isbn = NextToken(fields, blank);
    const QString activationCode = NextToken(fields, blank);
    const QString price = NextToken(fields, blank);
    // Only the action is lower-cased; every value goes into the body as received, without URL
    // encoding.
    const QString action = NextToken(fields, blank).toLower();
    const QString taxCharged = NextToken(fields, blank);
    const QString postalCode = NextToken(fields, blank);
    return QStringLiteral("san=") + san + QStringLiteral("&password=") + password + QStringLiteral("&isbn=") + isbn
        + QStringLiteral("&price=") + price + QStringLiteral("&activationcode=") + activationCode
        + QStringLiteral("&taxcharged=") + taxCharged + QStringLiteral("&postalcode=") + postalCode
        + QStringLiteral("&transactionid=") + transactionId
        + QStringLiteral("&action=") + action;
}

QString BuildSymtioRequest(const QString& path, const QString& host, const QString& body)
{
    const QString crlf = QStringLiteral("\r\n");
    return QStringLiteral("POST /") + path + QStringLiteral(" HTTP/1.0") + crlf + QStringLiteral("Host: ") + host
        + crlf + QStringLiteral("Content-type: application/x-www-form-urlencoded") + crlf
        + QStringLiteral("Content-length: ") + QString::number(body.size()) + crlf + crlf + body + crlf;
}

namespace {
QString symtioResult(const QString& reply)
{
    const QString errorTag = QStringLiteral("<ERROR_DESCRIPTION>");
    // With no activation status the reply is read as an error: its description when the error tag
    // is there, otherwise the service counts as unavailable.
    if (!reply.contains(QLatin1String("<ACTIVATION_STATUS>"))) {
        const qsizetype at = reply.indexOf(errorTag);
        if (at < 0)
            return QStringLiteral("-1 SERVICE UNAVAILABLE");
        // The tag and the four characters after it, then the description up to three
        // characters before the next "<".
        const QString kept = reply.mid(at + errorTag.size() + 4);
        // For example "<ERROR_DESCRIPTION>xxxxBad cardyyy<" keeps "Bad cardyyy<", lt is 11 and the
        // result is "989 Bad card".
        const qsizetype lt = kept.indexOf(QLatin1Char('<'));
        // No "<" at all (lt is -1), or fewer than three characters before it, gives the plain "989
        // Error".
        if (lt < 3)
            return QStringLiteral("989 Error");
        return QStringLiteral("989 ") + kept.left(lt - 3);
    }
    const QString upper = reply.toUpper();
    // The check is done upper-cased, so any case matches; ">ACTIVATED<" cannot match inside
    // ">DEACTIVATED<" because of the ">" it starts with.
    if (upper.contains(QLatin1String(">ACTIVATED<")))
        return QStringLiteral("210 Activated");
    if (upper.contains(QLatin1String(">DEACTIVATED<")))
        return QStringLiteral("210 Deactivated");
    return QStringLiteral("989 Error");
}
} // namespace

StatusRow ReadSymtioReply(const QString& reply)
{
    QString result = symtioResult(reply);
    StatusRow row;
    row.code = NextToken(result, QStringLiteral(" "));
    // The rest becomes the text only when it is longer than one character, so "210 Activated"
    // gives code "210" and text "Activated".
    if (result.size() > 1)
        row.text = result;
    return row;
}

} // namespace zq
