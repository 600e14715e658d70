// A real OpenSSH server for SFTP tests, on 127.0.0.1 with a free port, its own
// configuration file and ed25519 host key, logging in TestAccount by password or by a key
// made for the run. SFTP sessions start in a temporary directory (the login directory).
// The server stops with the fixture.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace zq::test {

class SshdFixture {
public:
    SshdFixture();
    ~SshdFixture();
    SshdFixture(const SshdFixture&) = delete;
    SshdFixture& operator=(const SshdFixture&) = delete;

    // Starts the server and waits (at most 20 s) until it listens. On failure returns
    // false and leaves the reason in error().
    bool start();
    void stop();

    QString address() const; // "sftp://127.0.0.1:<port>"
    QString home() const;    // the login directory on disk
    // A known-hosts line for this server: its own host key, or another ed25519 key (as
    // when the server's key was replaced).
    QString knownHostsLine(bool ownKey) const;
    // A new ed25519 client key the server accepts for TestAccount; the private key's
    // path, or "" with the reason in error().
    QString makeIdentity();
    QString error() const { return m_error; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_output;
    int m_port = 0;
    QString m_error;
};

} // namespace zq::test
