// Store gift-card server dialogue steps.
#include "lookups/StoreServerDialogue.h"

#include "model/NextToken.h"

namespace zq {

namespace {
// The piece goes to the reply-line row as received: its first word is the code and the rest,
// less its last character, the text. So "210 Approved 25.00" CR LF shows the text
// "Approved 25.00" CR and reaches the host as 210 TAB "Approved 25.00" CR CR LF. One
// exception: a piece without a blank would be all code, its line feed included, and reach the
// host as two lines ("OK", then a lone tab) where a status row is exactly one line; the host
// would take the second line for the answer to its next request. Such a piece loses its final
// line feed.
QString rowLine(const QString& piece)
{
    if (!piece.contains(QLatin1Char(' ')) && piece.endsWith(QLatin1Char('\n')))
        return piece.chopped(1);
    return piece;
}
} // namespace

StoreServerAction StoreServerStep(qint16& step, const QString& piece, const QString& san,
                                  const QString& password, const QString& requestLine)
{
    const QString crlf = QStringLiteral("\r\n");
    const QString quit = QStringLiteral("QUIT") + crlf;
    switch (step) {
    case 0:
        step = 1;
        return {san + QLatin1Char(' ') + password + crlf, std::nullopt};
    case 1: {
        step = 2;
        QString words = piece;
        if (NextToken(words, QStringLiteral(" ")) == QLatin1String("110"))
            return {requestLine + crlf, std::nullopt};
        return {quit, rowLine(piece)};
    }
    default:
        step = 0;
        return {quit, rowLine(piece)};
    }
}

} // namespace zq
