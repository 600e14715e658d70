// ZMODEM receive benchmark: a 10 MB file from sz into our receiver, against rz receiving the same
// file from sz (the two joined by socat), in the same run. Prints the throughput ratio on one line.
#include "protocols/serialfile/FileTransfer.h"
#include "protocols/serialfile/PeerLine.h" // test harness: lrzsz program as the line

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace zq;

namespace {

constexpr qsizetype kFileSize = 10 << 20;
constexpr int kRounds = 3;
constexpr int kBoundMs = 120000;

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Milliseconds for our receiver, or -1 when the transfer fails or differs.
qint64 TimeOurs(const QString& dir, const QString& source, const QByteArray& data)
{
    const QString target = dir + QStringLiteral("/ours.bin");
    test::PeerLine line(QStringLiteral("/usr/bin/sz"), {QStringLiteral("-q"), source}, dir);
    auto transfer = FileTransfer::receive(FileTransfer::Protocol::Zmodem, target, line.writer());
    bool ok = false;
    bool ended = false;
    QObject::connect(transfer.get(), &FileTransfer::completed, [&] { ok = ended = true; });
    QObject::connect(transfer.get(), &FileTransfer::failed, [&] { ended = true; });
    QElapsedTimer clock;
    clock.start();
    line.start(*transfer);
    test::WaitUntil([&] { return ended; }, kBoundMs);
    const qint64 ms = clock.elapsed();
    return ok && ReadAll(target) == data ? ms : -1;
}

// Milliseconds for sz -> rz through socat, or -1 when it fails or differs.
qint64 TimeRz(const QString& dir, const QString& source, const QByteArray& data)
{
    QTemporaryDir into(dir + QStringLiteral("/rz-XXXXXX"));
    QProcess relay;
    relay.setWorkingDirectory(into.path());
    relay.setProgram(QStringLiteral("socat"));
    relay.setArguments({QStringLiteral("EXEC:sz -q ") + source, QStringLiteral("EXEC:rz -q")});
    QElapsedTimer clock;
    clock.start();
    relay.start();
    test::WaitUntil([&] { return relay.state() == QProcess::NotRunning; }, kBoundMs);
    const qint64 ms = clock.elapsed();
    const QString got = into.filePath(QFileInfo(source).fileName());
    return relay.exitCode() == 0 && ReadAll(got) == data ? ms : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("bench.bin"));
    QByteArray data(kFileSize, '\0');
    QRandomGenerator gen(42);
    gen.fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
    {
        QFile f(source);
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size()) {
            std::fprintf(stderr, "zmodem_bench: cannot write %s\n", qPrintable(source));
            return 1;
        }
    }

    qint64 ours = -1;
    qint64 rz = -1;
    for (int round = 0; round < kRounds; ++round) {
        const qint64 a = TimeOurs(dir.path(), source, data);
        const qint64 b = TimeRz(dir.path(), source, data);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "zmodem_bench: a transfer failed (ours %lld ms, rz %lld ms)\n",
                         static_cast<long long>(a), static_cast<long long>(b));
            return 1;
        }
        ours = ours < 0 ? a : std::min(ours, a);
        rz = rz < 0 ? b : std::min(rz, b);
    }
    std::printf("zmodem receive 10 MB from sz: ours %lld ms, rz %lld ms, throughput ratio ours/rz %.2f (best of %d)\n",
                static_cast<long long>(ours), static_cast<long long>(rz),
                double(rz) / double(std::max<qint64>(ours, 1)), kRounds);
    return 0;
}
