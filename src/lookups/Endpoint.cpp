// host:port parsing for the lookup endpoints.
#include "lookups/Endpoint.h"

namespace zq {

Endpoint ParseEndpoint(const QString& text, int defaultPort)
{
    const QString t = text.trimmed();
    Endpoint e;
    e.host = t;
    e.port = defaultPort;

    QString portText;
    bool hasPort = false;
    // A bracketed host such as "[::1]:8080" gives host "::1" and port 8080. A missing "]", or text
    // after it that does not start with ":", returns at once, so valid stays false.
    if (t.startsWith(QLatin1Char('['))) {
        const qsizetype close = t.indexOf(QLatin1Char(']'));
        if (close < 0)
            return e;
        e.host = t.mid(1, close - 1);
        const QString after = t.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(QLatin1Char(':')))
                return e;
            portText = after.mid(1);
            hasPort = true;
        }
    } else if (t.count(QLatin1Char(':')) == 1) {
        const qsizetype colon = t.indexOf(QLatin1Char(':'));
        e.host = t.left(colon);
        portText = t.mid(colon + 1);
        hasPort = true;
    }
    if (hasPort) {
        bool ok = false;
        e.port = portText.toInt(&ok);
        // The digit check rejects a sign, so "+80" is refused even though toInt accepts it.
        if (!ok || portText.isEmpty() || !portText.at(0).isDigit())
            return e;
    }
    // The range check rejects a port of 0, so "shop:0" is invalid.
    e.valid = !e.host.isEmpty() && e.port > 0 && e.port <= 65535;
    return e;
}

} // namespace zq
