// The running bridge on Linux: QLockFile keeps an fcntl lock on its file while it holds it,
// and the system says which process holds that lock.
#include "platform/BridgeInstance.h"

#include <QFile>
#include <QLockFile>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace zq {

qint64 RunningBridge(const QString& lockPath)
{
    qint64 pid = 0;
    QString host;
    QString app;
    if (!QLockFile(lockPath).getLockInfo(&pid, &host, &app) || pid <= 0)
        return 0;
    const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // A query only: it takes no lock, so a bridge starting meanwhile is never turned away.
    struct flock query {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    const bool asked = ::fcntl(fd, F_GETLK, &query) == 0;
    ::close(fd);
    if (!asked || query.l_type == F_UNLCK || qint64(query.l_pid) != pid)
        return 0;
    return pid;
}

bool AskBridgeToReload(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), SIGHUP) == 0;
}

} // namespace zq
