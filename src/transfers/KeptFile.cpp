#include "transfers/KeptFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QList>

namespace zq {
namespace {
// The kept files of the requests on the stack (one at a time, in practice).
QList<KeptFile*>& live()
{
    static QList<KeptFile*> files;
    return files;
}
} // namespace

KeptFile::KeptFile()
{
    live().append(this);
}

KeptFile::~KeptFile()
{
    restore();
    live().removeOne(this);
}

void KeptFile::restoreAll()
{
    for (KeptFile* kept : std::as_const(live()))
        kept->restore();
}

bool KeptFile::setAside(const QString& path)
{
    restore();
    const QFileInfo target(path);
    // A hidden name beside it: the same file system, so the move is a rename.
    const QString aside = target.dir().filePath(QStringLiteral(".%1.zevoqln-kept").arg(target.fileName()));
    const QFileInfo leftover(aside);
    if (leftover.isFile() && !leftover.isSymLink()) {
        // A run killed mid-transfer: what it set aside is the file from before it, and what
        // stands under the name is its part. The file from before comes back first, so it is
        // never overwritten by setting the part aside.
        QFile::remove(path);
        if (!QFile::rename(aside, path))
            return false;
    } else if (leftover.exists() || leftover.isSymLink()) {
        QFile::remove(aside);
    }
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink())
        return !info.exists() && !info.isSymLink() ? true : QFile::remove(path);
    if (!QFile::rename(path, aside))
        return false;
    path_ = path;
    aside_ = aside;
    return true;
}

void KeptFile::replace()
{
    if (!aside_.isEmpty())
        QFile::remove(aside_);
    aside_.clear();
}

void KeptFile::restore()
{
    if (aside_.isEmpty())
        return;
    QFile::remove(path_); // the part of the failed transfer
    QFile::rename(aside_, path_);
    aside_.clear();
}

} // namespace zq
