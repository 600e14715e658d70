// The byte pipe under the serial component. On Linux (posix/SerialLink.cpp) a file descriptor
// of a tty, claimed with its own exclusive-use flag and an flock, or a pair of them (standard
// input and output, or the master side of a pseudo-terminal); on Windows
// (windows/SerialLink.cpp) a COM port.
#pragma once

#include "base/LineSettings.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

namespace zq {

class SerialLink : public QObject {
    Q_OBJECT
public:
    // Opens device: a path, "pty" or "stdio". Throws PlatformError when it cannot.
    static std::unique_ptr<SerialLink> open(const QString& device, const LineSettings& settings);

    ~SerialLink() override = default;
    // The device's name for messages: the path, the pseudo-terminal's slave path, "stdio".
    virtual QString device() const = 0;
    // Reads at most max bytes of what has arrived.
    virtual QByteArray read(qsizetype max) = 0;
    // Queues bytes for sending; they leave in order as the device accepts them.
    virtual void write(const QByteArray& data) = 0;

signals:
    void readyRead();
    void lost(const QString& reason);
    // The input ended for good (standard input at its end); writing still works.
    void inputEnded();
};

// The device of COM port n when platform.ini names none: /dev/ttyS<n-1> on Linux, \\.\COMn
// on Windows.
QString ComPortDevice(int port);

} // namespace zq
