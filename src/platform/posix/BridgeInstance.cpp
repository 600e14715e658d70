// The running bridge on Linux: QLockFile keeps an flock on its file while it holds it, and
// /proc/locks says which process holds that lock. Reading it takes no lock, so a bridge
// starting meanwhile (which may have to clear a lock file left by one that died) is never
// turned away. The files it has open are the links in /proc/<pid>/fd.
#include "platform/BridgeInstance.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QString>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace zq {

namespace {

// Whether process pid holds an flock on the file of that device and inode.
bool holdsFlock(qint64 pid, dev_t device, ino_t inode)
{
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    // "1: FLOCK  ADVISORY  WRITE 6359 fe:00:10954139 0 EOF"
    const QByteArray file = QStringLiteral("%1:%2:%3")
                                .arg(major(device), 2, 16, QLatin1Char('0'))
                                .arg(minor(device), 2, 16, QLatin1Char('0'))
                                .arg(quint64(inode))
                                .toLatin1();
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6 && fields.at(1) == "FLOCK" && fields.at(4).toLongLong() == pid && fields.at(5) == file)
            return true;
    }
    return false;
}

} // namespace

qint64 RunningBridge(const QString& lockPath)
{
    qint64 pid = 0;
    QString host;
    QString app;
    if (LockRecordProblem(lockPath) || !QLockFile(lockPath).getLockInfo(&pid, &host, &app) || pid <= 0)
        return 0;
    struct stat st {};
    if (::stat(QFile::encodeName(lockPath).constData(), &st) != 0 || !holdsFlock(pid, st.st_dev, st.st_ino))
        return 0;
    return pid;
}

std::optional<bool> BridgeHoldsDevice(qint64 pid, const QString& device)
{
    // The same file whatever name reaches it (a /dev/serial/by-id link, a relative path).
    struct stat wanted {};
    if (::stat(QFile::encodeName(device).constData(), &wanted) != 0)
        return false;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    if (::access(QFile::encodeName(fds).constData(), R_OK | X_OK) != 0)
        return errno == ENOENT ? std::optional<bool>(false) : std::nullopt;
    for (const QString& fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        struct stat open {};
        if (::stat(QFile::encodeName(fds + QLatin1Char('/') + fd).constData(), &open) == 0 && open.st_dev == wanted.st_dev
            && open.st_ino == wanted.st_ino)
            return true;
    }
    return false;
}

bool AskBridgeToReload(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), SIGHUP) == 0;
}

} // namespace zq
