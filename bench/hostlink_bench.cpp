// Host-link benchmark on the real program: the bridge's idle CPU and peak resident size over
// ten quiet seconds, then the mean round trip of "FT BC" over a pseudo-terminal against a
// minimal responder (this program run with --respond on its own pseudo-terminal: read a
// line, write the same reply), printed as a ratio.
#include "platform/PumpUntil.h"
#include "support/BridgeProcess.h"
#include "support/PtyPair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using namespace zq::test;

namespace {
constexpr int kRequests = 2000;
const QByteArray kReply = "983\tCommand Missing Parameters\r\n";

// The minimal responder: blocking reads on the slave, one reply per line feed.
int respond(const char* device)
{
    const int fd = ::open(device, O_RDWR | O_NOCTTY);
    if (fd < 0)
        return 1;
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            return 0;
        for (ssize_t i = 0; i < n; ++i)
            if (buf[i] == '\n' && ::write(fd, kReply.constData(), size_t(kReply.size())) < 0)
                return 0;
    }
}

// Mean microseconds of one request and its reply, after a short warm-up.
double meanRoundTripUs(PtyPair& pty)
{
    for (int i = 0; i < 50; ++i) {
        pty.write("FT BC\n");
        pty.readUntil(kReply);
    }
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kRequests; ++i) {
        pty.write("FT BC\n");
        if (!pty.readUntil(kReply).endsWith(kReply))
            return -1;
    }
    return double(clock.nsecsElapsed()) / 1000.0 / kRequests;
}

QByteArray procField(qint64 pid, const char* file, const QByteArray& key)
{
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed();
    return {};
}

qint64 cpuTicks(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLongLong() + fields.value(12).toLongLong(); // utime + stime
}
} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && QByteArray(argv[1]) == "--respond")
        return respond(argv[2]);
    QCoreApplication app(argc, argv);

    PtyPair bridgeLine;
    BridgeProcess bridge;
    if (!bridgeLine.isValid() || !bridge.start({"--port", bridgeLine.slavePath()})) {
        std::fprintf(stderr, "hostlink_bench: the bridge did not start\n");
        return 1;
    }
    // Ten idle seconds: the event loop of this process waits too, so nothing else runs.
    const qint64 pid = bridge.process().processId();
    const qint64 before = cpuTicks(pid);
    zq::PumpUntil([] { return false; }, 10000);
    const double cpuPercent = double(cpuTicks(pid) - before) / double(::sysconf(_SC_CLK_TCK)) / 10.0 * 100.0;
    std::printf("bridge idle 10 s: CPU %.2f %% of a core, peak RSS (VmHWM) %s\n", cpuPercent,
                procField(pid, "status", "VmHWM:").constData());

    // The first unknown line after start-up is drained without a reply.
    bridgeLine.write("\n");
    zq::PumpUntil([] { return false; }, 500);
    const double bridgeUs = meanRoundTripUs(bridgeLine);

    PtyPair responderLine;
    QProcess responder;
    responder.start(QCoreApplication::applicationFilePath(), {"--respond", responderLine.slavePath()});
    responder.waitForStarted();
    const double responderUs = meanRoundTripUs(responderLine);
    responder.kill();
    responder.waitForFinished();

    if (bridgeUs < 0 || responderUs < 0) {
        std::fprintf(stderr, "hostlink_bench: a reply did not arrive\n");
        return 1;
    }
    std::printf("host link round trip (%d x FT BC): bridge %.1f us, minimal responder %.1f us, ratio %.2f\n",
                kRequests, bridgeUs, responderUs, bridgeUs / responderUs);
    bridge.terminate();
    return 0;
}
