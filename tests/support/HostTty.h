// The host's end of the serial line as a host program has it: the tty device itself (the
// slave of the bridge's pseudo-terminal, --port pty), opened raw. The host writes requests and
// reads reply lines on it, and runs its file-transfer program (sz, sb, sx) with the same device
// as standard input and output, reading nothing itself meanwhile. Unlike a pipe, a tty is
// flushed by that program when it exits, as a real host's serial port is.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace zq::test {

class HostTty {
public:
    explicit HostTty(const QString& device);
    ~HostTty();
    HostTty(const HostTty&) = delete;
    HostTty& operator=(const HostTty&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    QString device() const { return m_device; }

    void write(const QByteArray& bytes);
    // Reads byte by byte up to and including the next line feed, leaving what follows on the
    // line; what has come when timeoutMs pass otherwise.
    QByteArray readLine(int timeoutMs);
    // What is waiting on the line now, without waiting.
    QByteArray readAvailable();
    // Whatever arrives within quietMs (nothing, when the line is as quiet as it should be).
    QByteArray readFor(int ms);
    // Runs the event loop, so that the test's own services answer meanwhile, until what has
    // come ends with `end` (or boundMs pass); returns all of it.
    QByteArray readUntil(const QByteArray& end, int boundMs);

    // Starts program (args, working directory dir) on the device; its standard error is kept.
    QProcess& start(const QString& program, const QStringList& args, const QString& dir);
    // Waits for the started program to end; its exit code, or -1 when it crashed or did not
    // end in time (it is killed then).
    int waitForEnd(int timeoutMs);
    QProcess* program() { return m_program.get(); }

private:
    QString m_device;
    int m_fd = -1;
    std::unique_ptr<QProcess> m_program;
};

// The device named by the bridge's status line "host link open on DEVICE (SETTINGS)".
QString DeviceFromStatusLine(const QString& line);

} // namespace zq::test
