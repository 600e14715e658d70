// Path text helpers of the transfer code and the ICVerify probe. RelPath, Basename and DirName
// work on text only and compare exactly (case-sensitive); DirExists looks at drive C.
#pragma once

#include <QString>

namespace zq {

class MachineRoot;

// Removes one trailing separator from path, in place, unless path is that separator alone
// ("/a//" becomes "/a/", "/" stays "/"). Returns the resulting path.
QString RelPath(QString& path, const QString& separator);

// The part of path after its last separator; path unchanged when it has no separator or
// only one in the first position ("\x.dat" stays "\x.dat"); "" when it ends in one.
QString Basename(const QString& path, const QString& separator);

// path up to and including its last "\"; "" when it has none. "/" does not count.
QString DirName(const QString& path);

// Whether the Windows path (on drive C) names an existing directory. A path that does not
// map to drive C, or names a file or nothing, gives false.
bool DirExists(const MachineRoot& root, const QString& name);

} // namespace zq
