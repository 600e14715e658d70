// FT GN benchmark on the real program: the host-visible time of an FT GN of a 1 MB file, from
// the FT line written to the final reply read, with sz on the bridge's own pseudo-terminal
// (--port pty) as a host runs it; against sz to rz over a pty pair in the same run (rz on the
// master side, where the bridge is; from the start of both to the end of both). Besides the
// request and acknowledgement lines, the bridge adds the settle after the transfer
// (SerialComm::SettleMs of quiet before the reply). Best of 5 each.
#include "serial/SerialComm.h"
#include "support/BridgeProcess.h"
#include "support/HostTty.h"
#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

using namespace zq::test;

namespace {

constexpr qsizetype kFileSize = 1 << 20;
constexpr int kRounds = 5;
constexpr int kBoundMs = 60000;
const QByteArray kAck = "211\tCommand OK\r\n";
const QByteArray kDone = "211\tTransmit OK\r\n";

// Milliseconds from the FT line to the final reply, or -1 when a reply or the file differs.
qint64 TimeBridge(HostTty& host, BridgeProcess& bridge, const QString& source, const QByteArray& data)
{
    QElapsedTimer clock;
    clock.start();
    host.write("FT GN BENCH.DAT\r\n");
    if (host.readLine(kBoundMs) != kAck)
        return -1;
    host.start(QStringLiteral("sz"), {QStringLiteral("-q"), source}, QFileInfo(source).path());
    if (host.waitForEnd(kBoundMs) != 0 || host.readLine(kBoundMs) != kDone)
        return -1;
    const qint64 ms = clock.elapsed();
    return readFile(bridge.driveC() + QStringLiteral("/BENCH.DAT")) == data ? ms : -1;
}

// Milliseconds for sz on the slave of a new pseudo-terminal to rz on its master, or -1.
qint64 TimeRz(const QString& dir, const QString& source, const QByteArray& data)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY); // inherited by rz's shell
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return -1;
    const QString slave = QString::fromLocal8Bit(::ptsname(master));
    // Raw from the start, so that nothing rz writes first is echoed back; closed once sz holds
    // it, so that rz sees the line end with sz.
    const int setup = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    termios t{};
    ::tcgetattr(setup, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(setup, TCSANOW, &t);

    QTemporaryDir into(dir + QStringLiteral("/rz-XXXXXX"));
    QProcess rz;
    rz.setWorkingDirectory(into.path());
    HostTty host(slave);
    QElapsedTimer clock;
    clock.start();
    rz.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec rz -q <&%1 >&%1").arg(master)});
    rz.waitForStarted(kBoundMs);
    host.start(QStringLiteral("sz"), {QStringLiteral("-q"), source}, dir);
    ::close(setup);
    const bool sent = host.waitForEnd(kBoundMs) == 0;
    const bool received = rz.waitForFinished(kBoundMs) && rz.exitCode() == 0;
    const qint64 ms = clock.elapsed();
    ::close(master);
    return sent && received && readFile(into.filePath(QFileInfo(source).fileName())) == data ? ms : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("bench.bin"));
    const QByteArray data = randomBytes(kFileSize, 42);
    if (!writeFile(source, data)) {
        std::fprintf(stderr, "ftgn_bench: cannot write %s\n", qPrintable(source));
        return 1;
    }
    BridgeProcess bridge;
    if (!bridge.start({QStringLiteral("--port"), QStringLiteral("pty")})) {
        std::fprintf(stderr, "ftgn_bench: the bridge did not start\n");
        return 1;
    }
    HostTty host(DeviceFromStatusLine(bridge.waitForStderr(QStringLiteral("host link open on"), 0)));

    qint64 ours = -1;
    qint64 rz = -1;
    for (int round = 0; round < kRounds; ++round) {
        const qint64 a = TimeBridge(host, bridge, source, data);
        const qint64 b = TimeRz(dir.path(), source, data);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "ftgn_bench: a transfer failed (bridge %lld ms, rz %lld ms)\n",
                         static_cast<long long>(a), static_cast<long long>(b));
            return 1;
        }
        ours = ours < 0 ? a : std::min(ours, a);
        rz = rz < 0 ? b : std::min(rz, b);
    }
    const int settle = zq::SerialComm::SettleMs;
    std::printf("FT GN 1 MB from sz on the tty: FT line to final reply %lld ms = %lld ms + the %d ms settle; "
                "sz -> rz over a pty pair %lld ms; ratio without the settle %.2f (best of %d)\n",
                static_cast<long long>(ours), static_cast<long long>(ours - settle), settle,
                static_cast<long long>(rz), double(ours - settle) / double(std::max<qint64>(rz, 1)), kRounds);
    bridge.terminate();
    return 0;
}
