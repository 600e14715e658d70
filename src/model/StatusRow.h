// A code-and-description result, the row that status replies (HUB, Symtio, Givex, the store
// gift-card server) put in the grid's code layout.
#pragma once

#include <QString>
#include <QStringList>

namespace zq {

struct StatusRow {
    QString code;
    QString text;
    // Further description fields the host gets as columns after text (a Givex approval's
    // authorisation).
    QStringList moreFields = {};
    friend bool operator==(const StatusRow&, const StatusRow&) = default;
};

// The row of a service reply that ended before its framing did (the connection closed before
// a Givex ETX, before the store server's answer line was whole, or before an HTTP body reached
// its Content-Length): a failure, whatever part of an answer had come.
inline StatusRow IncompleteReplyRow()
{
    return {QStringLiteral("989"), QStringLiteral("Incomplete Reply"), {}};
}

} // namespace zq
