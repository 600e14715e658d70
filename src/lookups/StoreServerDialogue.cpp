// Store gift-card server dialogue steps.
#include "lookups/StoreServerDialogue.h"

#include "model/NextToken.h"

namespace zq {

namespace {
// The row shows a piece without its line end: the reply-line row drops the last character,
// so a CR LF ending is first reduced to its CR.
QString rowLine(const QString& piece)
{
    return piece.endsWith(QLatin1String("\r\n")) ? piece.chopped(1) : piece;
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
