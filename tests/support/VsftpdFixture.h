// A real vsftpd for tests, on 127.0.0.1 with a free port, its own configuration file, a
// temporary directory as the login directory of TestAccount, and every command it
// receives written to its log. With TLS (the default) it keeps vsftpd's own defaults:
// TLS demanded for login and data, and data connections that must resume the control
// connection's TLS session. The certificate is issued by a CA made for the run, or is
// self-signed, and names 127.0.0.1 and localhost. The server stops with the fixture.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace zq::test {

class VsftpdFixture {
public:
    struct Options {
        bool tls = true;
        bool selfSigned = false; // a certificate that no CA vouches for
        // Data connections must resume the control connection's TLS session (vsftpd's
        // default); Wine's Schannel does not resume sessions.
        bool requireSessionReuse = true;
        int bytesPerSecond = 0; // the most a session moves a second (local_max_rate); 0: no bound
    };

    VsftpdFixture();
    explicit VsftpdFixture(Options options);
    ~VsftpdFixture();
    VsftpdFixture(const VsftpdFixture&) = delete;
    VsftpdFixture& operator=(const VsftpdFixture&) = delete;

    // Starts the server and waits (at most 20 s) until it accepts connections. On failure
    // returns false and leaves the reason in error().
    bool start();
    void stop();

    QString address() const; // "ftps://127.0.0.1:<port>", or "127.0.0.1:<port>" without TLS
    QString home() const;    // the login directory on disk
    QString caFile() const;  // the CA that issued the certificate (TLS only)
    QString log() const;     // the commands received and the replies sent so far
    QString error() const { return m_error; }

private:
    bool makeCertificate();
    bool writeConfig(int port);

    Options m_options;
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
    QString m_error;
};

} // namespace zq::test
