// The machine root and the drive-C path mapping; driveC() and systemDefaultDir() are the
// system's own.
#include "platform/MachineRoot.h"

#include <QDir>
#include <QStringList>

namespace zq {

// A relative dir is resolved against the current directory, and cleanPath drops "." and ".." so
// that all derived paths share one form.
MachineRoot::MachineRoot(QString dir) : m_dir(QDir::cleanPath(QDir(dir).absolutePath())) {}

QString MachineRoot::defaultDir()
{
    // An empty $ZEVOQLN_ROOT counts as unset.
    const QString env = qEnvironmentVariable("ZEVOQLN_ROOT");
    return env.isEmpty() ? systemDefaultDir() : env;
}

QString MachineRoot::hivePath() const { return m_dir + QStringLiteral("/system.reg"); }
QString MachineRoot::iniPath() const { return m_dir + QStringLiteral("/platform.ini"); }
QString MachineRoot::lockPath() const { return m_dir + QStringLiteral("/zevoqln.lock"); }
QString MachineRoot::keptNotePath() const { return m_dir + QStringLiteral("/zevoqln.kept"); }

std::optional<QString> MachineRoot::mapPath(const QString& windowsPath) const
{
    QString p = windowsPath;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Only a drive letter followed by a colon is checked. "D:\x" gives no result, while "C:" alone
    // maps to drive C itself.
    if (p.size() >= 2 && p.at(1) == QLatin1Char(':')) {
        if (p.at(0).toLower() != QLatin1Char('c'))
            return std::nullopt;
        p = p.mid(2);
    }
    if (p.contains(QChar(0)))
        return std::nullopt;
    QStringList kept;
    // Skipping empty parts makes leading, trailing and doubled separators vanish, so "\a\b.dat"
    // and "a\b.dat" map to the same file.
    for (const QString& part : p.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            // "a\..\..\b" reaches the second ".." with nothing kept, so it fails instead of
            // leaving drive C.
            if (kept.isEmpty())
                return std::nullopt;
            kept.removeLast();
            continue;
        }
        kept.append(part);
    }
    const QString drive = driveC();
    if (kept.isEmpty())
        return drive;
    // A driveC() that already ends in "/" (C:/ on Windows) gets no second slash.
    return (drive.endsWith(QLatin1Char('/')) ? drive : drive + QLatin1Char('/')) + kept.join(QLatin1Char('/'));
}

} // namespace zq
