// The machine root: the folder of the platform configuration (platform.ini) and of the
// single-instance lock. On Linux it also stands in for what Windows keeps outside the program,
// like a Wine prefix: drive C (drive_c/) and the registry hive (system.reg). On Windows drive C
// and the registry are the real ones.
#pragma once

#include <QFileDevice>
#include <QString>
#include <optional>

namespace zq {

class MachineRoot {
public:
    explicit MachineRoot(QString dir);

    // --root is not given: $ZEVOQLN_ROOT, else on Linux $XDG_DATA_HOME/zevoqln
    // (~/.local/share/zevoqln), on Windows %ProgramData%\ZEVOQLN.
    static QString defaultDir();

    const QString& dir() const { return m_dir; }
    QString driveC() const;     // <root>/drive_c; on Windows C:/
    QString hivePath() const;   // <root>/system.reg
    QString iniPath() const;    // <root>/platform.ini
    QString lockPath() const;   // <root>/zevoqln.lock, the running bridge's instance lock
    QString keptNotePath() const; // <root>/zevoqln.kept, the file a receive has set aside

    // Maps a Windows path on drive C ("C:\a\b.dat", "c:/a/b.dat", "\a\b.dat", "a\b.dat")
    // to its file on drive C (under drive_c on Linux). Components keep their case. A path that names another
    // drive, or whose ".." would climb above drive C, gives no result (a path error).
    std::optional<QString> mapPath(const QString& windowsPath) const;

    // What a new file on drive C that other local users must not read (the activity log) is
    // created with: 0640 on Linux; none on Windows, where the folder's access rules apply.
    static std::optional<QFileDevice::Permissions> privateFilePermissions();

private:
    // The system's own place for it, without $ZEVOQLN_ROOT.
    static QString systemDefaultDir();

    QString m_dir;
};

} // namespace zq
