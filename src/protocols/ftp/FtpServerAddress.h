// How a configured FTP server text ("host", "host:port", "ftps://host[:port]",
// "sftp://host[:port]") becomes a transport, a host and a port, and the base URL libcurl
// is given. Pure text work, no network.
#pragma once

#include <QString>
#include <optional>

namespace zq {

struct FtpServerAddress {
    enum class Transport { Ftp, FtpExplicitTls, Sftp };

    Transport transport = Transport::Ftp;
    QString host; // as in a URL: an IPv6 address keeps no brackets here
    int port = 0; // 0: the transport's usual port (21, or 22 for SFTP)

    // Accepts an optional scheme (ftp://, ftps://, sftp://, any case), a host and an
    // optional port, and one optional trailing "/". Anything else (user info, a path, a
    // query, blanks inside, a port out of range) gives no result.
    static std::optional<FtpServerAddress> parse(const QString& server);

    // "ftp://host:port" or "sftp://host:port", without a trailing "/". FTP with explicit
    // TLS uses the ftp scheme; the TLS demand is a separate libcurl option.
    QString baseUrl() const;
};

} // namespace zq
