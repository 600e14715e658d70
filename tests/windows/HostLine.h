// The host's end of the serial line as a tty device, read through the event loop (so that the
// test's own services answer while it waits), and the host's file-transfer program (sz) run on
// the same device, as a host program uses its serial port.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QSocketNotifier>
#include <QString>

#include <memory>

namespace zq::test {

class HostLine {
public:
    explicit HostLine(const QString& device);
    ~HostLine();
    HostLine(const HostLine&) = delete;
    HostLine& operator=(const HostLine&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    void write(const QByteArray& bytes);
    // Waits until the bytes received end with `end` (or boundMs pass), and returns everything
    // received up to then, which is no longer kept.
    QByteArray readUntil(const QByteArray& end, int boundMs = 30000);
    // Stops reading through the event loop, so that what follows a line stays on the line for
    // the program run next; then reads the next line byte by byte (what has come when boundMs
    // pass otherwise).
    void holdReading();
    QByteArray readLine(int boundMs = 30000);
    // Runs program on the device in dir and waits for its end, reading nothing meanwhile:
    // its exit code, or -1 when it crashed or did not end within boundMs.
    int run(const QString& program, const QStringList& args, const QString& dir, int boundMs = 60000);
    QByteArray programErrors() const { return m_programErrors; }

private:
    void drain();

    QString m_device;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QByteArray m_received;
    QByteArray m_programErrors;
};

} // namespace zq::test
