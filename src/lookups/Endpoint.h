// Host texts as operators and platform.ini give them: "host" or "host:port".
#pragma once

#include <QString>

namespace zq {

struct Endpoint {
    QString host;
    int port = 0;
    bool valid = false; // a non-empty host and a port from 1 to 65535
};

// Splits "host:port" (a port in the text overrides defaultPort); "[v6]:port" and a bare
// IPv6 address are understood too. Blanks around the text are ignored.
Endpoint ParseEndpoint(const QString& text, int defaultPort);

} // namespace zq
