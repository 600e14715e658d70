// The machine root: the folder that stands in for what Windows keeps outside the program,
// like a Wine prefix. It holds drive C (drive_c/), the registry hive (system.reg) and the
// platform configuration (platform.ini).
#pragma once

#include <QString>
#include <optional>

namespace zq {

class MachineRoot {
public:
    explicit MachineRoot(QString dir);

    // --root is not given: $ZEVOQLN_ROOT, else $XDG_DATA_HOME/zevoqln (~/.local/share/zevoqln).
    static QString defaultDir();

    const QString& dir() const { return m_dir; }
    QString driveC() const;     // <root>/drive_c
    QString hivePath() const;   // <root>/system.reg
    QString iniPath() const;    // <root>/platform.ini

    // Maps a Windows path on drive C ("C:\a\b.dat", "c:/a/b.dat", "\a\b.dat", "a\b.dat")
    // to its file under drive_c. Components keep their case. A path that names another
    // drive, or whose ".." would climb above drive C, gives no result (a path error).
    std::optional<QString> mapPath(const QString& windowsPath) const;

private:
    QString m_dir;
};

} // namespace zq
