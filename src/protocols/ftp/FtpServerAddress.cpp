// Parsing of configured FTP server texts into transport, host and port.
#include "protocols/ftp/FtpServerAddress.h"

#include <QUrl>

namespace zq {

std::optional<FtpServerAddress> FtpServerAddress::parse(const QString& server)
{
    FtpServerAddress address;
    QString rest = server.trimmed();
    const struct { const char* prefix; Transport transport; } schemes[] = {
        {"ftp://", Transport::Ftp},
        {"ftps://", Transport::FtpExplicitTls},
        {"sftp://", Transport::Sftp},
    };
    // The first scheme that matches, in any case, sets the transport and is cut off; with none the
    // transport stays Ftp.
    for (const auto& scheme : schemes) {
        if (rest.startsWith(QLatin1String(scheme.prefix), Qt::CaseInsensitive)) {
            address.transport = scheme.transport;
            rest = rest.mid(int(qstrlen(scheme.prefix)));
            break;
        }
    }
    // Only one trailing slash goes, so "host//" keeps a "/" and is refused below.
    if (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    // User info, a path, a query or a fragment is refused here, before QUrl could read it as a URL
    // part.
    if (rest.isEmpty() || rest.contains(QLatin1Char('/')) || rest.contains(QLatin1Char('@'))
        || rest.contains(QLatin1Char('?')) || rest.contains(QLatin1Char('#')))
        return std::nullopt;
    for (const QChar c : rest) {
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return std::nullopt;
    }
    const QUrl url(QStringLiteral("ftp://") + rest, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    // QUrl accepts "host:" as "no port"; a colon must be followed by a port.
    if (rest.endsWith(QLatin1Char(':')))
        return std::nullopt;
    address.host = url.host();
    // Without a port this gives 0; "[::1]:2121" gives host "::1" and port 2121.
    address.port = url.port(0);
    if (address.port < 0 || address.port > 65535)
        return std::nullopt;
    return address;
}

QString FtpServerAddress::baseUrl() const
{
    QUrl url;
    url.setScheme(transport == Transport::Sftp ? QStringLiteral("sftp") : QStringLiteral("ftp"));
    url.setHost(host);
    // Port 0 is left out, so libcurl picks the transport's usual port.
    if (port != 0)
        url.setPort(port);
    return url.toString(QUrl::FullyEncoded);
}

} // namespace zq
