// The sending side of a connected TCP socket that libcurl opened: the size of its buffer, and
// what it still holds that the peer has not taken.
#pragma once

#include <QtGlobal>

namespace zq {

// Sets the socket's send buffer to bytes.
void SetSendBufferSize(qintptr socket, int bytes);
// The bytes the socket holds unsent or unacknowledged; 0 where the system does not tell.
qint64 UnsentBytes(qintptr socket);

} // namespace zq
