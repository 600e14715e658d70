// The line dialogue with the store gift-card server: log in with the store's SAN and
// password, relay the host's request line when the login is accepted ("110"), show the
// server's answer, then say "QUIT". The step lives in the lookup state (iSessionStep).
#pragma once

#include <QString>

#include <optional>

namespace zq {

struct StoreServerAction {
    QString send;                   // text to write to the server (with its CR LF)
    // A received piece to show as a reply-line row (first word the code, the rest less its
    // last character the text), as received; only a piece without a blank loses its final
    // line feed, which would otherwise split the reply line.
    std::optional<QString> rowLine;
};

// Advances the dialogue for one received piece. Step 0 (greeting): send "SAN PASSWORD".
// Step 1 (login answer): "110" as first word sends the request line, anything else is shown
// and ends with "QUIT". Step 2 (the answer): shown, then "QUIT"; the step returns to 0.
StoreServerAction StoreServerStep(qint16& step, const QString& piece, const QString& san,
                                  const QString& password, const QString& requestLine);

} // namespace zq
