// Host-link benchmark on the real program: the bridge's idle CPU and peak resident size over
// ten quiet seconds, then the round trip of 10,000 "FT AT" requests (no file name: the bridge
// answers at once) over a pseudo-terminal, from the line feed written to the last reply byte
// read, against a minimal responder (this program run with --respond on its own
// pseudo-terminal: read a line, write the same reply): median, 99th percentile, ratio. Then
// the same bridge with its metrics file on: idle CPU over 65 s (a heartbeat falls in it), the
// round trips and the peak size against the run without.
#include "base/PumpUntil.h"
#include "support/BridgeProcess.h"
#include "support/PtyPair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <vector>

#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using namespace zq::test;

namespace {
constexpr int kRequests = 10000;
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

struct RoundTrips {
    int answered = 0;
    double medianUs = 0;
    double p99Us = 0;
};

// Round trips of kRequests requests, one at a time, after a short warm-up.
RoundTrips measure(PtyPair& pty)
{
    for (int i = 0; i < 50; ++i) {
        pty.write("FT AT\n");
        pty.readUntil(kReply);
    }
    std::vector<double> us;
    us.reserve(kRequests);
    RoundTrips r;
    for (int i = 0; i < kRequests; ++i) {
        QElapsedTimer clock;
        clock.start();
        pty.write("FT AT\n");
        if (!pty.readUntil(kReply).endsWith(kReply))
            break;
        us.push_back(double(clock.nsecsElapsed()) / 1000.0);
        ++r.answered;
    }
    if (us.empty())
        return r;
    std::sort(us.begin(), us.end());
    r.medianUs = us[us.size() / 2];
    r.p99Us = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    return r;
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

// One bridge on its own pseudo-terminal: its idle CPU over idleMs, then the round trips, then
// its peak RSS. With metrics, platform.ini [metrics] dir names a temporary folder.
struct BridgeRun {
    bool started = false;
    double cpuPercent = 0;
    QByteArray idleHwm;
    QByteArray peakHwm;
    RoundTrips trips;
};

BridgeRun runBridge(bool metrics, int idleMs)
{
    BridgeRun run;
    PtyPair line;
    BridgeProcess bridge;
    QTemporaryDir folder;
    if (metrics)
        bridge.writeIni(QStringLiteral("[metrics]\ndir=%1\n").arg(folder.path()));
    if (!line.isValid() || !bridge.start({"--port", line.slavePath()}))
        return run;
    run.started = true;
    // Idle: the event loop of this process waits too, so nothing else runs.
    const qint64 pid = bridge.process().processId();
    const qint64 before = cpuTicks(pid);
    zq::PumpUntil([] { return false; }, idleMs);
    run.cpuPercent = double(cpuTicks(pid) - before) / double(::sysconf(_SC_CLK_TCK)) / (idleMs / 1000.0) * 100.0;
    run.idleHwm = procField(pid, "status", "VmHWM:");

    // The first unknown line after start-up is drained without a reply.
    line.write("\n");
    zq::PumpUntil([] { return false; }, 500);
    run.trips = measure(line);
    run.peakHwm = procField(pid, "status", "VmHWM:");
    bridge.terminate();
    return run;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && QByteArray(argv[1]) == "--respond")
        return respond(argv[2]);
    QCoreApplication app(argc, argv);

    const BridgeRun ours = runBridge(false, 10000);
    if (!ours.started) {
        std::fprintf(stderr, "hostlink_bench: the bridge did not start\n");
        return 1;
    }
    std::printf("bridge idle 10 s: CPU %.2f %% of a core, peak RSS (VmHWM) %s\n", ours.cpuPercent,
                ours.idleHwm.constData());

    PtyPair responderLine;
    QProcess responder;
    responder.start(QCoreApplication::applicationFilePath(), {"--respond", responderLine.slavePath()});
    responder.waitForStarted();
    const RoundTrips minimal = measure(responderLine);
    responder.kill();
    responder.waitForFinished();

    if (ours.trips.answered == 0 || minimal.answered == 0) {
        std::fprintf(stderr, "hostlink_bench: a reply did not arrive\n");
        return 1;
    }
    std::printf("host link round trip (%d x FT AT): bridge answered %d, median %.1f us, p99 %.1f us; "
                "minimal responder median %.1f us, p99 %.1f us; median ratio %.2f\n",
                kRequests, ours.trips.answered, ours.trips.medianUs, ours.trips.p99Us, minimal.medianUs, minimal.p99Us,
                ours.trips.medianUs / minimal.medianUs);

    // The metrics file: idle long enough for its heartbeat (once a minute), the same round
    // trips (each request changes the counters), and the peak size, against the run above.
    const BridgeRun metered = runBridge(true, 65000);
    if (!metered.started || metered.trips.answered == 0) {
        std::fprintf(stderr, "hostlink_bench: the bridge with metrics did not answer\n");
        return 1;
    }
    std::printf("metrics file on vs off: idle 65 s CPU %.2f %% of a core; round trip median %.1f vs %.1f us "
                "(ratio %.3f), p99 %.1f vs %.1f us; peak RSS (VmHWM) %s vs %s\n",
                metered.cpuPercent, metered.trips.medianUs, ours.trips.medianUs,
                metered.trips.medianUs / ours.trips.medianUs, metered.trips.p99Us, ours.trips.p99Us,
                metered.peakHwm.constData(), ours.peakHwm.constData());
    return 0;
}
