#include "platform/SocketSendQueue.h"

#include <sys/socket.h>
#ifdef __linux__
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

namespace zq {

void SetSendBufferSize(qintptr socket, int bytes)
{
    ::setsockopt(int(socket), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

qint64 UnsentBytes(qintptr socket)
{
#ifdef __linux__
    int queued = 0;
    if (::ioctl(int(socket), SIOCOUTQ, &queued) == 0)
        return queued;
#else
    Q_UNUSED(socket);
#endif
    return 0;
}

} // namespace zq
