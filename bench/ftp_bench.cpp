// Upload speed of the transfer control against the curl command-line tool: both send the
// same 50 MiB file to one local server in the same run, and the best of three runs each is
// compared. One line each for plain FTP (pyftpdlib), FTPS (vsftpd with its defaults) and
// SFTP (OpenSSH).
#include "base/PumpUntil.h"
#include "protocols/ftp/CurlFtpControl.h"
#include "support/FtpServerFixture.h"
#include "support/ServerTools.h"
#include "support/SshdFixture.h"
#include "support/TestFiles.h"
#include "support/VsftpdFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// The upload size in bytes; main fills it as kSize / 4 random 32-bit words, so it must stay a
// multiple of 4.
constexpr int kSize = 50 * 1024 * 1024;
constexpr int kRuns = 3;

// One server's settings for both uploaders: the control uploads control.dat under remoteDir
// through session, curl uploads curl.dat to curlUrl, and compare checks both files in diskDir.
struct Target {
    const char* label;
    zq::FtpSession session;
    QString remoteDir;        // where the files land, as the control names it
    QString diskDir;          // the same directory on disk
    QStringList curlArgs;     // credentials and trust for curl
    QString curlUrl;          // curl's URL of the file it uploads
    // Starts as this process's environment; the SFTP target points HOME elsewhere.
    QProcessEnvironment curlEnv = QProcessEnvironment::systemEnvironment();
};

// Seconds from the execute call until the control stops executing, or -1 when it cannot start,
// outlasts 120 s or ends with a non-zero response code.
double uploadWithControl(zq::FtpControl& control, const Target& target, const QString& file)
{
    QElapsedTimer clock;
    clock.start();
    if (!control.execute(target.session, zq::FtpCommand::put(file, target.remoteDir + QStringLiteral("/control.dat"))))
        return -1;
    if (!zq::PumpUntil([&] { return !control.stillExecuting(); }, 120000) || control.responseCode() != 0)
        return -1;
    return clock.nsecsElapsed() / 1e9;
}

// Seconds from starting curl to its exit, process start-up included, or -1 on a timeout or a
// non-zero exit code; curl's stderr goes straight to ours.
double uploadWithCurl(const Target& target, const QString& file)
{
    QProcess curl;
    curl.setProcessEnvironment(target.curlEnv);
    curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    curl.start(QStringLiteral("curl"), QStringList{QStringLiteral("-sS"), QStringLiteral("-T"), file} + target.curlArgs
                                           + QStringList{target.curlUrl});
    if (!zq::PumpUntil([&] { return curl.state() == QProcess::NotRunning; }, 120000) || curl.exitCode() != 0)
        return -1;
    return clock.nsecsElapsed() / 1e9;
}

// Prints the line of one target; false when an upload failed or the bytes differ.
bool compare(zq::CurlFtpControl& control, const Target& target, const QString& file)
{
    // Reapplied before each target's runs, since one control serves all the runs of a target.
    control.setRequestTimeout(15);
    // Any real time is below 1e9 s, so the first successful run always replaces these.
    double bestControl = 1e9;
    double bestCurl = 1e9;
    for (int i = 0; i < kRuns; ++i) {
        // Control and curl alternate within each round, so both meet the same server and host
        // state.
        const double c = uploadWithControl(control, target, file);
        const double t = uploadWithCurl(target, file);
        if (c < 0 || t < 0) {
            std::fprintf(stderr, "ftp_bench: %s: an upload failed (%s)\n", target.label, qPrintable(control.responseInfo()));
            return false;
        }
        bestControl = qMin(bestControl, c);
        bestCurl = qMin(bestCurl, t);
    }
    // Each run overwrites both files, so only the last upload of each is checked, after all
    // timing.
    const QByteArray sent = zq::test::readFile(file);
    if (zq::test::readFile(target.diskDir + QStringLiteral("/control.dat")) != sent
        || zq::test::readFile(target.diskDir + QStringLiteral("/curl.dat")) != sent) {
        std::fprintf(stderr, "ftp_bench: %s: uploaded bytes differ\n", target.label);
        return false;
    }
    // Dividing curl's time by the control's gives the throughput ratio: curl 2.0 s against control
    // 1.6 s prints 1.25, above 1 when the control is faster.
    std::printf("%s upload 50 MiB: control %.3f s, curl -T %.3f s, throughput ratio control/curl %.2f\n", target.label,
                bestControl, bestCurl, bestCurl / bestControl);
    std::fflush(stdout);
    return true;
}

// Returns false so a caller can return it directly.
bool fail(const QString& what)
{
    std::fprintf(stderr, "ftp_bench: %s\n", qPrintable(what));
    return false;
}

bool plainFtp(const QString& file)
{
    zq::test::FtpServerFixture server;
    if (!server.start())
        return fail(server.error());
    const QString credentials = server.options().user + QLatin1Char(':') + server.options().password;
    // An empty remoteDir makes the control's target "/control.dat", which lands in the server's
    // home.
    const Target target{"ftp", {server.address(), server.options().user, server.options().password}, QStringLiteral(""),
                        server.home(), {QStringLiteral("-u"), credentials},
                        QStringLiteral("ftp://") + server.address() + QStringLiteral("/curl.dat")};
    zq::CurlFtpControl control;
    return compare(control, target, file);
}

bool ftpsToVsftpd(const QString& file)
{
    using zq::test::TestAccount;
    zq::test::VsftpdFixture server;
    if (!server.start())
        return fail(server.error());
    const QString hostPort = server.address().section(QStringLiteral("://"), -1);
    const Target target{"ftps (vsftpd)", {server.address(), TestAccount::user(), TestAccount::password()}, server.home(),
                        server.home(),
                        {QStringLiteral("--ssl-reqd"), QStringLiteral("--cacert"), server.caFile(), QStringLiteral("-u"),
                         TestAccount::user() + QLatin1Char(':') + TestAccount::password()},
                        QStringLiteral("ftp://") + hostPort + QStringLiteral("/curl.dat")};
    // The control gets the same CA file that curl gets through --cacert.
    zq::CurlFtpControl control(zq::CurlFtpControl::Options{server.caFile(), {}, {}});
    return compare(control, target, file);
}

bool sftpToOpenSsh(const QString& file)
{
    using zq::test::TestAccount;
    zq::test::SshdFixture server;
    if (!server.start())
        return fail(server.error());
    // Curl finds the server's host key only through this file, so HOME is redirected to this
    // directory below.
    QTemporaryDir curlHome; // curl reads $HOME/.ssh/known_hosts
    const QString knownHosts = curlHome.filePath(QStringLiteral(".ssh/known_hosts"));
    if (!QDir(curlHome.path()).mkdir(QStringLiteral(".ssh"))
        || !zq::test::writeFile(knownHosts, server.knownHostsLine(true).toUtf8()))
        return fail(QStringLiteral("cannot write known_hosts"));
    // The address is used as the URL prefix as it stands, followed by the absolute home path.
    Target target{"sftp (OpenSSH)", {server.address(), TestAccount::user(), TestAccount::password()}, server.home(),
                  server.home(), {QStringLiteral("-u"), TestAccount::user() + QLatin1Char(':') + TestAccount::password()},
                  server.address() + server.home() + QStringLiteral("/curl.dat")};
    target.curlEnv.insert(QStringLiteral("HOME"), curlHome.path());
    // The control checks the host key against the same known_hosts file curl uses.
    zq::CurlFtpControl control(zq::CurlFtpControl::Options{{}, knownHosts, {}});
    return compare(control, target, file);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("upload.dat"));
    QByteArray data(kSize, Qt::Uninitialized);
    // The fixed seed gives identical contents on every run.
    QRandomGenerator(99).fillRange(reinterpret_cast<quint32*>(data.data()), kSize / 4);
    if (!zq::test::writeFile(file, data))
        return 1;
    // The buffer is freed once written; compare reads the file back from disk for its check.
    data.clear();
    // The && chain stops at the first target that fails, and the exit code is then 1.
    return plainFtp(file) && ftpsToVsftpd(file) && sftpToOpenSsh(file) ? 0 : 1;
}
