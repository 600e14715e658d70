/*
 * Linux helpers for an upload socket: they size its send buffer, report how many bytes the kernel
 * still holds, half-close it and close it.
 */
#include "platform/SocketSendQueue.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zq {

void PrepareUploadSocket(qintptr socket)
{
    const int bytes = 128 * 1024; // Linux doubles it for its own bookkeeping
    ::setsockopt(int(socket), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

qint64 UnsentBytes(qintptr socket)
{
    int queued = 0;
    // If the query fails, the count reads as 0.
    return ::ioctl(int(socket), SIOCOUTQ, &queued) == 0 ? queued : 0;
}

void EndSending(qintptr socket)
{
    ::shutdown(int(socket), SHUT_WR);
}

void CloseSocket(qintptr socket)
{
    ::close(int(socket));
}

} // namespace zq
