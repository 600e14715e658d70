// An HTTP reply as the socket lookups (stock, HUB, Symtio) receive it: raw text up to the
// close, read as HTTP: the status line, the header, and the body after the header's blank
// line, cut to its Content-Length. The failure rows of a reply that cannot be used, and the
// test of whether a markup body is a whole document.
#pragma once

#include "model/StatusRow.h"

#include <QString>

#include <optional>

namespace zq {

struct HttpReply {
    // The reply starts with "HTTP/": it has a status line and a header. A reply without one
    // (an old server's bare answer) is all body and has no framing but the close.
    bool http = false;
    int status = 0;  // the status line's code; 0 when it has none
    QString reason;  // the status line's text after the code
    QString body;
    // The header never ended, or the body is shorter than its Content-Length.
    bool cut = false;
};

HttpReply ReadHttpReply(const QString& raw);

// How long the whole reply is (header and body), once its header has ended: known when the
// header gives a Content-Length, -1 when only the close can end it; nothing while the header
// has not ended (or raw is no HTTP reply at all: -1).
std::optional<qsizetype> HttpReplyLength(const QString& raw);

// Why a reply cannot be used, as the row the host gets: cut short ("989" "Incomplete
// Reply"), a status other than 2xx ("989" "HTTP 502 Bad Gateway"), or, when a body is
// required, a 2xx reply without one ("989" "HTTP 204 No Content without a body"). Nothing for
// a usable reply.
std::optional<StatusRow> HttpReplyFailure(const HttpReply& reply, bool bodyRequired);
// The same for a status and body an HTTP client has already taken apart.
std::optional<StatusRow> HttpStatusFailure(int status, const QString& reason, bool bodyEmpty);

// A markup body is whole when it ends with its root element's end tag (or the root element
// is a lone empty-element tag): a document cut anywhere before that point is not. Comments,
// declarations and blanks around the root count for nothing; the markup inside is not
// checked, as the readers take it as text.
enum class MarkupDocument { Whole, Cut, None };
MarkupDocument ReadMarkupDocument(const QString& body);
// The row of a body that is no whole document: "989" "Incomplete Reply" for one that was cut,
// "989" "Unreadable Reply" for one without a root element (empty, or plain text).
std::optional<StatusRow> MarkupFailure(const QString& body);

} // namespace zq
