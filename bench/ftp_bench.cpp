// Upload speed of the transfer control against the curl command-line tool: both send the
// same 50 MiB file to one local pyftpdlib server in the same run; the best of three runs
// each is compared and the ratio printed on one line.
#include "platform/PumpUntil.h"
#include "platform/ftp/CurlFtpControl.h"
#include "support/FtpServerFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>

namespace {

constexpr int kSize = 50 * 1024 * 1024;
constexpr int kRuns = 3;

double uploadWithControl(zq::FtpControl& control, const zq::FtpSession& session, const QString& file)
{
    QElapsedTimer clock;
    clock.start();
    if (control.execute(session, zq::FtpCommand::put(file, QStringLiteral("/control.dat"))))
        return -1;
    if (!zq::PumpUntil([&] { return !control.stillExecuting(); }, 120000) || control.responseCode() != 0)
        return -1;
    return clock.nsecsElapsed() / 1e9;
}

double uploadWithCurl(const zq::test::FtpServerFixture& server, const QString& file)
{
    QProcess curl;
    QElapsedTimer clock;
    clock.start();
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-u"),
                                        server.options().user + QLatin1Char(':') + server.options().password,
                                        QStringLiteral("-T"), file,
                                        QStringLiteral("ftp://") + server.address() + QStringLiteral("/curl.dat")});
    if (!zq::PumpUntil([&] { return curl.state() == QProcess::NotRunning; }, 120000) || curl.exitCode() != 0)
        return -1;
    return clock.nsecsElapsed() / 1e9;
}

bool sameFile(const QString& a, const QString& b)
{
    QFile fa(a), fb(b);
    return fa.open(QIODevice::ReadOnly) && fb.open(QIODevice::ReadOnly) && fa.readAll() == fb.readAll();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    zq::test::FtpServerFixture server;
    if (!server.start()) {
        std::fprintf(stderr, "ftp_bench: %s\n", qPrintable(server.error()));
        return 1;
    }
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("upload.dat"));
    {
        QByteArray data(kSize, Qt::Uninitialized);
        QRandomGenerator generator(99);
        generator.fillRange(reinterpret_cast<quint32*>(data.data()), kSize / 4);
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(data) != kSize)
            return 1;
    }

    zq::CurlFtpControl control;
    control.setRequestTimeout(15);
    const zq::FtpSession session{server.address(), server.options().user, server.options().password};
    double bestControl = 1e9;
    double bestCurl = 1e9;
    for (int i = 0; i < kRuns; ++i) {
        const double c = uploadWithControl(control, session, file);
        const double t = uploadWithCurl(server, file);
        if (c < 0 || t < 0) {
            std::fprintf(stderr, "ftp_bench: an upload failed (%s)\n", qPrintable(control.responseInfo()));
            return 1;
        }
        bestControl = qMin(bestControl, c);
        bestCurl = qMin(bestCurl, t);
    }
    if (!sameFile(file, server.home() + QStringLiteral("/control.dat"))
        || !sameFile(file, server.home() + QStringLiteral("/curl.dat"))) {
        std::fprintf(stderr, "ftp_bench: uploaded bytes differ\n");
        return 1;
    }
    std::printf("ftp upload 50 MiB: control %.3f s, curl -T %.3f s, throughput ratio control/curl %.2f\n",
                bestControl, bestCurl, bestCurl / bestControl);
    return 0;
}
