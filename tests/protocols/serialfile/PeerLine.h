// Test harness: one of the lrzsz programs as the other end of a line. Its standard output goes
// to a transfer's feed() (through an optional tap that may alter or hold back bytes), and what
// the transfer writes goes to its standard input. Everything the transfer wrote is kept.
#pragma once

#include "protocols/serialfile/FileTransfer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <functional>
#include <memory>

namespace zq::test {

// Runs the event loop until done() holds or boundMs pass; returns done(). Unlike QTRY_*, which
// sleeps between polls, the loop sleeps only while no event is pending, so a transfer that
// trades a reply per block runs at full speed.
inline bool WaitUntil(const std::function<bool()>& done, int boundMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer tick;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() > boundMs)
            loop.quit();
    });
    tick.start(10);
    loop.exec();
    return done();
}

class PeerLine {
public:
    // tap(bytes, offset): called with each chunk of the peer's output and the count of peer bytes
    // seen before it; the chunk it leaves is what the transfer gets.
    using Tap = std::function<void(QByteArray& bytes, qint64 offset)>;

    PeerLine(const QString& program, const QStringList& args, const QString& workDir)
    {
        proc_.setProgram(program);
        proc_.setArguments(args);
        proc_.setWorkingDirectory(workDir);
        QObject::connect(&proc_, &QProcess::readyReadStandardOutput, &proc_, [this] {
            QByteArray bytes = proc_.readAllStandardOutput();
            const qint64 offset = seen_;
            seen_ += bytes.size();
            if (tap)
                tap(bytes, offset);
            if (transfer_ && !bytes.isEmpty())
                transfer_->feed(bytes);
        });
    }

    ~PeerLine()
    {
        QObject::disconnect(&proc_, &QProcess::readyReadStandardOutput, nullptr, nullptr);
        transfer_ = nullptr;
        if (proc_.state() == QProcess::NotRunning)
            return;
        QEventLoop loop;
        QObject::connect(&proc_, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        proc_.kill();
        loop.exec();
    }

    FileTransfer::WriteFn writer()
    {
        return [this](const QByteArray& bytes) {
            written_ += bytes;
            if (proc_.state() != QProcess::NotRunning)
                proc_.write(bytes);
        };
    }

    // Starts the program, then the transfer.
    void start(FileTransfer& transfer)
    {
        transfer_ = &transfer;
        proc_.start();
        transfer.start();
    }

    QProcess& process() { return proc_; }
    const QByteArray& written() const { return written_; }
    qint64 seen() const { return seen_; }
    Tap tap;

private:
    QProcess proc_;
    FileTransfer* transfer_ = nullptr;
    QByteArray written_;
    qint64 seen_ = 0;
};

} // namespace zq::test
