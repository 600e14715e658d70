// Debian's nginx as a reverse proxy in front of a test's own backend, started by the test on
// a free loopback port with its own prefix, configuration, logs and temporary folders in a
// temporary directory: nothing of the system's nginx is used or touched. It answers with its
// own 502 page when the backend closes without a reply and its own 504 when the backend
// sends nothing for a second.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace zq::test {

class NginxFixture {
public:
    NginxFixture() = default;
    ~NginxFixture();
    NginxFixture(const NginxFixture&) = delete;
    NginxFixture& operator=(const NginxFixture&) = delete;

    // Starts nginx in front of backend ("127.0.0.1:port") and waits (at most 20 s) until it
    // accepts connections. On failure returns false and leaves the reason in error().
    bool start(const QString& backend);

    QString address() const; // "127.0.0.1:<port>"
    QString error() const { return m_error; }

private:
    bool writeConfig(const QString& backend, int port);

    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
    QString m_error;
};

} // namespace zq::test
