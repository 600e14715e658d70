// A real Pure-FTPd 1.0.50 for tests, run from the folder scripts/setup unpacked it into, on
// 127.0.0.1 with a free port, demanding TLS for every session (--tls=3: a cleartext login is
// refused with 421 before USER gets an answer). One virtual user (PureDB) who writes as
// TestAccount, chrooted to a temporary directory; the certificate is self-signed. The
// transfers go to a log file the test reads (Pure-FTPd's other messages go to syslog). The
// server stops with the fixture.
#pragma once

#include "support/ServerTools.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace zq::test {

class PureFtpdFixture {
public:
    PureFtpdFixture() = default;
    ~PureFtpdFixture();
    PureFtpdFixture(const PureFtpdFixture&) = delete;
    PureFtpdFixture& operator=(const PureFtpdFixture&) = delete;

    // Starts the server and waits (at most 20 s) until it accepts connections. On failure
    // returns false and leaves the reason in error().
    bool start();
    void stop();

    QString address() const;     // "127.0.0.1:<port>", as an address written without ftps://
    QString ftpsAddress() const; // "ftps://127.0.0.1:<port>"
    static QString user() { return VirtualUser::name(); }
    static QString password() { return VirtualUser::password(); }
    QString home() const;   // the user's directory on disk: "/" on the server
    QString caFile() const; // the server's self-signed certificate
    QString transferLog() const; // one line per upload or download (--altlog clf)
    QString error() const { return m_error; }

private:
    bool prepare();
    QString path(const char* name) const;

    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
    QString m_error;
};

} // namespace zq::test
