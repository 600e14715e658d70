// A real FTP server for tests: pyftpdlib, run by the system interpreter /usr/bin/python3
// on 127.0.0.1 with a port the kernel picks, a temporary home directory and one user.
// Optionally FTP with explicit TLS (a self-signed certificate made for the run), a slow
// data channel, one that stops being read part-way, a "pwd" answer with a trailing "/", uploads
// it does not keep whole, an answer of its choice to SIZE, or no data connections. The server stops with the
// fixture.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace zq::test {

class FtpServerFixture {
public:
    struct Options {
        QString user = QStringLiteral("till");
        QString password = QStringLiteral("secret");
        bool tls = false;             // demand TLS on control and data connections
        int bytesPerSecond = 0;       // throttles the data channel (plain FTP only); 0: full speed
        bool pwdTrailingSlash = false; // answer "pwd" as "/dir/" instead of "/dir"
        qint64 stopReadingAfter = 0;   // an upload's data connection stops being read after this many bytes
        qint64 keepAtMost = -1;        // after answering an upload, cuts the file to this size (0: removes it), as a quota does
        QString sizeReply;             // what SIZE is answered with, verbatim; "": the server's own answer
        bool refusesData = false;      // answers every PASV and EPSV with 425, as a server demanding TLS session reuse does
    };

    FtpServerFixture();
    explicit FtpServerFixture(Options options);
    ~FtpServerFixture();
    FtpServerFixture(const FtpServerFixture&) = delete;
    FtpServerFixture& operator=(const FtpServerFixture&) = delete;

    // Starts the server and waits (at most 20 s) until it listens. On failure returns
    // false and leaves the reason in error().
    bool start();
    // Ends the server the ordinary way and waits for it.
    void stop();
    // Ends the server at once with SIGKILL, as a crash would, and waits for it.
    void kill();

    int port() const { return m_port; }
    QString address() const; // "127.0.0.1:<port>", with "ftps://" in front for TLS
    QString home() const;    // the user's directory on disk; "/" on the server
    QString certFile() const; // the server's certificate (TLS only)
    const Options& options() const { return m_options; }
    QString error() const { return m_error; }
    QString serverOutput() const { return QString::fromUtf8(m_output); }

private:
    Options m_options;
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_output;
    int m_port = 0;
    QString m_error;
};

} // namespace zq::test
