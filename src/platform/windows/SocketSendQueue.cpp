#include "platform/SocketSendQueue.h"

#include <winsock2.h>

namespace zq {

void PrepareUploadSocket(qintptr socket)
{
    const int bytes = 128 * 1024;
    ::setsockopt(SOCKET(socket), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

// Winsock does not tell what a socket still holds.
qint64 UnsentBytes(qintptr)
{
    return 0;
}

void EndSending(qintptr socket)
{
    ::shutdown(SOCKET(socket), SD_SEND);
}

void CloseSocket(qintptr socket)
{
    ::closesocket(SOCKET(socket));
}

} // namespace zq
