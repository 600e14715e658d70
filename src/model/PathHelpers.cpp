// Path text helpers: RelPath, Basename, DirName and DirExists.
#include "model/PathHelpers.h"

#include "platform/MachineRoot.h"

#include <QFileInfo>

namespace zq {

QString RelPath(QString& path, const QString& separator)
{
    if (path.size() > 1 && separator.size() == 1 && path.endsWith(separator))
        path.chop(1);
    return path;
}

QString Basename(const QString& path, const QString& separator)
{
    if (separator.size() != 1)
        return path;
    const qsizetype p = path.lastIndexOf(separator); // 0-based; -1 when absent
    // p of 0 means the only separator is the first character, so "\x.dat" is kept whole, while
    // "a\b" gives "b".
    if (p <= 0)
        return path;
    return path.mid(p + 1);
}

QString DirName(const QString& path)
{
    // Without a backslash lastIndexOf gives -1, so left(0) is "". For example "C:\a\b.txt" gives
    // "C:\a\".
    return path.left(path.lastIndexOf(QLatin1Char('\\')) + 1);
}

bool DirExists(const MachineRoot& root, const QString& name)
{
    if (name.isEmpty())
        return false;
    const auto local = root.mapPath(name);
    // An unmapped name is tested before any dereference and gives false.
    return local && QFileInfo(*local).isDir();
}

} // namespace zq
