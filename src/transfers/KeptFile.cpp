#include "transfers/KeptFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>

namespace zq {
namespace {
// The kept files of the requests on the stack (one at a time, in practice).
QList<KeptFile*>& live()
{
    static QList<KeptFile*> files;
    return files;
}

bool isPlainFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink();
}

// What setAside names in a note: a file on drive C (no link on the way out of it) and its
// hidden name beside it.
bool isKeptPair(const QString& path, const QString& aside, const QString& driveC)
{
    const QFileInfo file(path);
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    const QString drive = QFileInfo(driveC).canonicalFilePath();
    return file.isAbsolute() && QDir::cleanPath(path) == path && !drive.isEmpty()
        && (folder == drive || folder.startsWith(drive + QLatin1Char('/')))
        && aside == file.dir().filePath(QStringLiteral(".%1.zevoqln-kept").arg(file.fileName()));
}

// The old file goes back over whatever stands under its name. Empty, or why it could not.
QString putBack(const QString& aside, const QString& path)
{
    QFile part(path);
    if (part.exists() && !part.remove())
        return part.errorString();
    QFile old(aside);
    return old.rename(path) ? QString() : old.errorString();
}

// The note: the file's path, then where it is aside, one per line.
bool writeNote(const QString& note, const QString& path, const QString& aside)
{
    QSaveFile file(note);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write((path + QLatin1Char('\n') + aside + QLatin1Char('\n')).toUtf8());
    return file.commit();
}
} // namespace

KeptFile::KeptFile(QString note) : note_(std::move(note))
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

KeptFile::Leftover KeptFile::restoreLeftover(const QString& note, const QString& driveC)
{
    const QFileInfo info(note);
    if (!info.exists() && !info.isSymLink())
        return {};
    // Two paths: anything else is no note of ours.
    constexpr qint64 kMaxNoteBytes = 64 * 1024;
    QFile file(note);
    if (!isPlainFile(note) || info.size() > kMaxNoteBytes || !file.open(QIODevice::ReadOnly)) {
        QFile::remove(note);
        return {};
    }
    const QStringList lines = QString::fromUtf8(file.read(kMaxNoteBytes)).split(QLatin1Char('\n'));
    file.close();
    // Only a file still aside goes back: the note may outlive a put-back or come before the move.
    if (lines.size() < 2 || lines[0].isEmpty() || !isKeptPair(lines[0], lines[1], driveC) || !isPlainFile(lines[1])) {
        QFile::remove(note);
        return {};
    }
    Leftover leftover{lines[0], putBack(lines[1], lines[0])};
    if (leftover.error.isEmpty())
        QFile::remove(note);
    return leftover;
}

bool KeptFile::setAside(const QString& path)
{
    restore();
    const QFileInfo target(path);
    // A hidden name beside it: the same file system, so the move is a rename.
    const QString aside = target.dir().filePath(QStringLiteral(".%1.zevoqln-kept").arg(target.fileName()));
    const QFileInfo leftover(aside);
    if (isPlainFile(aside)) {
        // A run killed mid-transfer: what it set aside is the file from before it, and what
        // stands under the name is its part. The file from before comes back first, so it is
        // never overwritten by setting the part aside.
        if (!putBack(aside, path).isEmpty())
            return false;
    } else if (leftover.exists() || leftover.isSymLink()) {
        QFile::remove(aside);
    }
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink())
        return !info.exists() && !info.isSymLink() ? true : QFile::remove(path);
    // Named before it moves: a kill in between leaves a note the next start finds harmless.
    // Without a note (a root it cannot write) only a killed run's next start misses it.
    (void)writeNote(note_, path, aside);
    if (!QFile::rename(path, aside)) {
        QFile::remove(note_);
        return false;
    }
    path_ = path;
    aside_ = aside;
    return true;
}

void KeptFile::replace()
{
    if (aside_.isEmpty())
        return;
    QFile::remove(aside_);
    QFile::remove(note_);
    aside_.clear();
}

void KeptFile::restore()
{
    if (aside_.isEmpty())
        return;
    // Over the part of the failed transfer; should that fail, the next start tries again.
    if (putBack(aside_, path_).isEmpty())
        QFile::remove(note_);
    aside_.clear();
}

} // namespace zq
