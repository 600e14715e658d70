// GET and raw stock request texts.
#include "lookups/RequestText.h"

#include "lookups/ReplyText.h"

namespace zq {

QString BuildGetRequest(const QString& target)
{
    const QString crlf = QStringLiteral("\r\n");
    return QStringLiteral("GET ") + target + QStringLiteral(" HTTP/1.0") + crlf + QStringLiteral("Accept: */*") + crlf
        + QStringLiteral("Accept: text/html") + crlf + crlf + crlf;
}

QString BuildRawStockRequest(const QString& item)
{
    // FixedField makes the item part exactly 13 characters: "12345" gets eight trailing blanks,
    // and a longer item is cut.
    return QLatin1String(kStockServerCredential) + FixedField(item, 13);
}

} // namespace zq
