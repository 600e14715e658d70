// The host round trip of a request (FT AT, answered at once with 983) to the Windows build
// under Wine over COM1, against the same request to the Linux build in the same run. Both
// hosts write on one end of a pair of pseudo-terminals joined by socat: COM1 is the other end
// for Wine, and the Linux build is given the other end as its device, so that the pair costs
// both the same and the ratio is what Wine and the Windows build add. A figure to watch, not a
// target. Needs $WINEPREFIX (a prefix made for it) and $ZQ_WINDOWS_BUILD; bench/run sets both.
#include "WineBridge.h"

#include "support/BridgeProcess.h"
#include "support/HostTty.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>

using namespace zq::test;

namespace {

constexpr int kRounds = 500;
const QByteArray kRequest = "FT AT\r\n";
const QByteArray kReply = "983\tCommand Missing Parameters\r\n";

// A pair of pseudo-terminals joined by socat: the host's end and the bridge's end.
struct LinePair {
    QTemporaryDir dir;
    QProcess socat;
    QString host = dir.filePath(QStringLiteral("host"));
    QString bridge = dir.filePath(QStringLiteral("bridge"));

    bool start()
    {
        socat.start(QStringLiteral("socat"),
                    {QStringLiteral("pty,raw,echo=0,link=") + host, QStringLiteral("pty,raw,echo=0,link=") + bridge});
        return QTest::qWaitFor([&] { return QFileInfo::exists(host) && QFileInfo::exists(bridge); }, 10000);
    }
    ~LinePair()
    {
        socat.kill();
        socat.waitForFinished(5000);
    }
};

// The median round trip in microseconds, or -1 when a reply differs.
double medianRoundTrip(HostTty& host)
{
    QList<qint64> us;
    for (int i = 0; i < kRounds; ++i) {
        QElapsedTimer clock;
        clock.start();
        host.write(kRequest);
        if (host.readUntil(kReply, 30000) != kReply)
            return -1;
        us << clock.nsecsElapsed() / 1000;
    }
    std::sort(us.begin(), us.end());
    return double(us.at(us.size() / 2));
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("WINEPREFIX") || qEnvironmentVariableIsEmpty("ZQ_WINDOWS_BUILD")) {
        std::fprintf(stderr, "wine_bench: needs WINEPREFIX and ZQ_WINDOWS_BUILD (bench/run sets them)\n");
        return 2;
    }

    LinePair linuxLine;
    LinePair windowsLine;
    if (!linuxLine.start() || !windowsLine.start() || !MapComPort(QFileInfo(windowsLine.bridge).symLinkTarget())) {
        std::fprintf(stderr, "wine_bench: cannot set up the lines\n");
        return 1;
    }

    BridgeProcess linuxBridge;
    linuxBridge.writeIni();
    if (!linuxBridge.start({QStringLiteral("--port"), QFileInfo(linuxLine.bridge).symLinkTarget()})) {
        std::fprintf(stderr, "wine_bench: the Linux build did not start\n");
        return 1;
    }
    HostTty linuxHost(linuxLine.host);
    const double linuxUs = medianRoundTrip(linuxHost);

    WineBridge windowsBridge;
    windowsBridge.writeIni(QStringLiteral("[hosts]\ningram=127.0.0.1:1\nappalachian=127.0.0.1:1\nanchor=127.0.0.1:1\n"
                                          "contentservice=127.0.0.1:1\nsalesdata=127.0.0.1:1\ngiftcard=127.0.0.1:1\n"));
    if (!windowsBridge.start({QStringLiteral("--headless")})) {
        std::fprintf(stderr, "wine_bench: the Windows build did not start: %s\n", qPrintable(windowsBridge.stderrText()));
        return 1;
    }
    HostTty windowsHost(windowsLine.host);
    const double windowsUs = medianRoundTrip(windowsHost);
    windowsBridge.kill();
    linuxBridge.terminate();

    if (linuxUs < 0 || windowsUs < 0) {
        std::fprintf(stderr, "wine_bench: a reply differed\n");
        return 1;
    }
    std::printf("FT AT round trip over socat-joined ptys (%d x): Windows build under Wine on COM1 median %.1f us, "
                "Linux build median %.1f us; ratio %.2f (a figure to watch: Wine adds its own cost)\n",
                kRounds, windowsUs, linuxUs, windowsUs / linuxUs);
    return 0;
}
