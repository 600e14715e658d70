// The Windows build of the bridge run under Wine for end-to-end tests: the prefix is the one
// in $WINEPREFIX (fresh, made by scripts/test-windows), the program folder is
// $ZQ_WINDOWS_BUILD/zevoqln, and the host's line is COM1, which mapComPort() maps to a tty.
// Settings go into the prefix's registry with Wine's own reg tool.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace zq::test {

// Runs a Wine tool or program (wine64 ARGS) to its end: its exit code, or -1 when it did not
// end within timeoutMs. Its standard output and error are put in output when given.
int RunWine(const QStringList& args, int timeoutMs = 60000, QByteArray* output = nullptr);

// Maps COM1 of the prefix to device (HKLM\Software\Wine\Ports) and restarts the Wine server,
// which reads the mapping when it starts, as a persistent one (wineserver -p).
bool MapComPort(const QString& device);

// The Windows path of a Unix path (drive Z: is /).
QString WindowsPath(const QString& unixPath);

class WineBridge {
public:
    WineBridge();
    ~WineBridge();

    static QString programFolder();
    // The machine root (--root) as a Unix path: it holds platform.ini and the lock.
    QString root() const { return m_root.path(); }
    // Writes <root>/platform.ini.
    void writeIni(const QString& text);

    // Starts zevoqln.exe with args (after --root) and waits until a stderr line contains
    // ready (not at all when ready is empty).
    bool start(const QStringList& args, const QString& ready = QStringLiteral("host link open on"));
    QString waitForStderr(const QString& text, int timeoutMs = 30000);
    QString stderrText() const { return m_stderr; }
    QProcess& process() { return m_proc; }
    // Ends the program (the Windows process is the wine64 process) and waits for it.
    void kill();

private:
    QTemporaryDir m_root;
    QProcess m_proc;
    QString m_stderr;
};

} // namespace zq::test
