// What both systems share of the instance lock: the look at its record before anything reads it.
#include "platform/BridgeInstance.h"

#include <QFileInfo>

namespace zq {

std::optional<QString> LockRecordProblem(const QString& lockPath)
{
    // QLockFile writes a process id, a program and a host name: a few dozen bytes.
    constexpr qint64 kMaxRecordBytes = 4096;
    const QFileInfo record(lockPath);
    if (!record.exists() && !record.isSymLink())
        return std::nullopt;
    if (record.isSymLink() || !record.isFile())
        return QStringLiteral("it is not a regular file");
    if (record.size() > kMaxRecordBytes)
        return QStringLiteral("it is larger than %1 bytes").arg(kMaxRecordBytes);
    return std::nullopt;
}

} // namespace zq
