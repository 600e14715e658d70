// The rows a lookup leaves when its service gave no usable answer. Every exchange ends with
// the service's answer or one of these, so the host always learns that it failed and why.
#pragma once

#include "model/StatusRow.h"

namespace zq {

// The service did not answer within the exchange's bound.
inline StatusRow TimeoutRow()
{
    return {QStringLiteral("-1"), QStringLiteral("Timeout"), {}};
}

// The connection failed (refused, reset, closed before any answer): the socket's reason.
inline StatusRow SocketErrorRow(const QString& reason)
{
    return {QStringLiteral("-1"), reason, {}};
}

// An answer that came whole but cannot be read: not framed as the service frames it, no
// markup where markup belongs, or markup nested too deep.
inline StatusRow UnreadableReplyRow()
{
    return {QStringLiteral("989"), QStringLiteral("Unreadable Reply"), {}};
}

} // namespace zq
