#include "WineBridge.h"

#include "base/PumpUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace zq::test {

namespace {
const QString kWine = QStringLiteral("/usr/lib/wine/wine64");
const QString kWineServer = QStringLiteral("/usr/lib/wine/wineserver");

// Runs the Wine server with these arguments: its status, or -1. Its output goes nowhere: a
// server started here lives on with it, and dumps its objects there when it is ended.
int WineServer(const QStringList& args)
{
    QProcess server;
    server.setStandardOutputFile(QProcess::nullDevice());
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start(kWineServer, args);
    if (!server.waitForFinished(60000) || server.exitStatus() != QProcess::NormalExit)
        return -1;
    return server.exitCode();
}
} // namespace

int RunWine(const QStringList& args, int timeoutMs, QByteArray* output)
{
    QProcess p;
    // Wine's own start-up messages and the tool's errors come with its output: a failure
    // then says whether the tool ran at all.
    p.setProcessChannelMode(output ? QProcess::MergedChannels : QProcess::SeparateChannels);
    p.start(kWine, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        return -1;
    }
    if (output)
        *output = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

bool MapComPort(const QString& device)
{
    if (RunWine({QStringLiteral("reg"), QStringLiteral("add"), QStringLiteral("HKLM\\Software\\Wine\\Ports"),
                 QStringLiteral("/v"), QStringLiteral("COM1"), QStringLiteral("/t"), QStringLiteral("REG_SZ"),
                 QStringLiteral("/d"), device, QStringLiteral("/f")})
        != 0)
        return false;
    // The server keeps the old mapping until it ends; -w waits for that. The new one is
    // persistent: the test runs many short Wine programs (reg, the bridge), and a server that
    // ends a few seconds after each would have to start again for the next, seconds each time.
    // Whoever made the prefix ends it with the prefix (scripts/test-windows, bench/run).
    return WineServer({QStringLiteral("-k")}) >= 0 && WineServer({QStringLiteral("-w")}) >= 0
        && WineServer({QStringLiteral("-p")}) == 0;
}

QString WindowsPath(const QString& unixPath)
{
    return QStringLiteral("Z:") + QDir::toNativeSeparators(unixPath).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

WineBridge::WineBridge()
{
    m_proc.setProcessChannelMode(QProcess::SeparateChannels);
    QObject::connect(&m_proc, &QProcess::readyReadStandardError, &m_proc,
                     [this] {
                         // Lines end in CR LF on Windows.
                         m_stderr += QString::fromLocal8Bit(m_proc.readAllStandardError()).remove(QLatin1Char('\r'));
                     });
}

WineBridge::~WineBridge()
{
    kill();
}

QString WineBridge::programFolder()
{
    return qEnvironmentVariable("ZQ_WINDOWS_BUILD") + QStringLiteral("/zevoqln");
}

void WineBridge::writeIni(const QString& text)
{
    QFile f(m_root.path() + QStringLiteral("/platform.ini"));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(text.toUtf8());
}

bool WineBridge::start(const QStringList& args, const QString& ready)
{
    // Only the program folder: it must run as it is on a till.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("WINEPATH"));
    m_proc.setProcessEnvironment(env);
    m_proc.start(kWine, QStringList{programFolder() + QStringLiteral("/zevoqln.exe"), QStringLiteral("--root"),
                                    WindowsPath(m_root.path())}
                            + args);
    if (!m_proc.waitForStarted(10000))
        return false;
    return ready.isEmpty() || !waitForStderr(ready).isEmpty();
}

QString WineBridge::waitForStderr(const QString& text, int timeoutMs)
{
    QString found;
    PumpUntil(
        [&] {
            const qsizetype at = m_stderr.indexOf(text);
            if (at >= 0) {
                const qsizetype end = m_stderr.indexOf(QLatin1Char('\n'), at);
                const qsizetype begin = m_stderr.lastIndexOf(QLatin1Char('\n'), at) + 1;
                found = m_stderr.mid(begin, end < 0 ? -1 : end - begin);
            }
            return !found.isEmpty() || m_proc.state() == QProcess::NotRunning;
        },
        timeoutMs);
    return found;
}

void WineBridge::kill()
{
    if (m_proc.state() == QProcess::NotRunning)
        return;
    m_proc.kill();
    m_proc.waitForFinished(10000);
}

} // namespace zq::test
