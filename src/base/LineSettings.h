// The host link's line settings ("9600,n,8,1": speed, parity, data bits, stop bits) and the
// range of its port numbers (COM1 to COM255). The stored settings' checks, the options and
// the serial line read them alike.
#pragma once

#include <QString>

#include <optional>

namespace zq {

struct LineSettings {
    static constexpr int MaxPortNumber = 255;

    qint32 baud = 9600;
    char parity = 'n';
    int dataBits = 8;
    int stopBits = 1;

    // "9600,n,8,1" -> line settings; nothing for anything else.
    static std::optional<LineSettings> parse(const QString& text);
    static bool isValidPort(int port) { return port >= 1 && port <= MaxPortNumber; }
};

} // namespace zq
