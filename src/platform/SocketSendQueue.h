// The sending side of a connected TCP socket that libcurl opened for an upload: its buffer,
// and what it still holds that the peer has not taken.
#pragma once

#include <QtGlobal>

namespace zq {

// Gives the socket a send buffer of a bounded size. What it holds counts as sent but not
// taken; once an upload's last byte is written, the server's final reply can only come
// after the server has read all of it, so the size bounds that wait at a slow server's
// pace. It is not smaller: on loopback, whose segments are 64 KB, a buffer of fewer than
// two segments sends one at a time, each waiting for the peer's delayed acknowledgement
// (about 40 ms: 1.6 MB/s).
void PrepareUploadSocket(qintptr socket);
// The bytes the socket holds unsent or unacknowledged; 0 where the system does not tell.
qint64 UnsentBytes(qintptr socket);
// Ends the sending side: the peer gets what the socket holds, then the end of the stream,
// as after a close; but the socket stays open, so UnsentBytes still counts, and whatever the
// peer sends meanwhile (a TLS close alert) is taken in instead of answered with a reset.
void EndSending(qintptr socket);
void CloseSocket(qintptr socket);

} // namespace zq
