/*
 * Parses "speed,parity,data,stop" text into LineSettings, refusing any text that does not have
 * four valid fields.
 */
#include "base/LineSettings.h"

#include <QStringList>

namespace zq {

std::optional<LineSettings> LineSettings::parse(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    LineSettings s;
    // Each step runs only while all before it passed; e.g. "9600,n,8" has three parts and is
    // refused at once.
    bool ok = parts.size() == 4;
    if (ok)
        s.baud = parts[0].trimmed().toInt(&ok);
    ok = ok && s.baud > 0;
    if (ok) {
        const QString p = parts[1].trimmed().toLower();
        // Case and blanks are forgiven, so " 19200, E ,7,2" gives 19200, 'e', 7 data bits and 2
        // stop bits.
        ok = p.size() == 1 && QStringLiteral("noems").contains(p);
        s.parity = ok ? p.at(0).toLatin1() : 'n';
    }
    if (ok) {
        s.dataBits = parts[2].trimmed().toInt(&ok);
        ok = ok && s.dataBits >= 5 && s.dataBits <= 8;
    }
    if (ok) {
        s.stopBits = parts[3].trimmed().toInt(&ok);
        ok = ok && (s.stopBits == 1 || s.stopBits == 2);
    }
    if (!ok)
        return std::nullopt;
    return s;
}

} // namespace zq
