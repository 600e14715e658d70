/*
 * Runs nginx as a reverse proxy inside a temporary directory. writeConfig() points every pid, log
 * and temporary path into that directory. start() takes a free loopback port, launches nginx in
 * the foreground on it and waits until it accepts connections. It retries with a new port up to
 * three times, and the destructor stops the process.
 */
#include "support/NginxFixture.h"

#include "support/ServerTools.h"

#include <QFile>

namespace zq::test {

NginxFixture::~NginxFixture()
{
    stopServer(m_process);
}

QString NginxFixture::address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

bool NginxFixture::writeConfig(const QString& backend, int port)
{
    // Every %1 is this directory, so nginx writes nothing outside it. proxy_read_timeout 1s makes
    // nginx give up on a silent backend after a second.
    const QString d = m_dir.path();
    // One process in the foreground; every path its own. The backend is spoken to in
    // HTTP/1.1, so that it may answer in chunks.
    const QString config = QStringLiteral(
        "daemon off;\nmaster_process off;\npid %1/nginx.pid;\nerror_log %1/error.log;\n"
        "events { worker_connections 64; }\n"
        "http {\n  access_log off;\n"
        "  client_body_temp_path %1/client;\n  proxy_temp_path %1/proxy;\n  fastcgi_temp_path %1/fastcgi;\n"
        "  uwsgi_temp_path %1/uwsgi;\n  scgi_temp_path %1/scgi;\n"
        "  server {\n    listen 127.0.0.1:%2;\n    location / {\n      proxy_pass http://%3;\n"
        "      proxy_http_version 1.1;\n      proxy_read_timeout 1s;\n    }\n  }\n}\n")
                               .arg(d).arg(port).arg(backend);
    QFile file(d + QStringLiteral("/nginx.conf"));
    // False when the file cannot be opened or fewer bytes are written than the configuration
    // holds.
    return file.open(QIODevice::WriteOnly) && file.write(config.toUtf8()) == config.toUtf8().size();
}

bool NginxFixture::start(const QString& backend)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("cannot create nginx's temporary directory");
        return false;
    }
    // The free port can be taken by someone else before nginx binds it: try a few.
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_port = freeLoopbackPort();
        if (!writeConfig(backend, m_port)) {
            m_error = QStringLiteral("cannot write nginx.conf");
            return false;
        }
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("/usr/sbin/nginx"),
                        {QStringLiteral("-p"), m_dir.path(), QStringLiteral("-c"), m_dir.path() + QStringLiteral("/nginx.conf"),
                         QStringLiteral("-e"), m_dir.path() + QStringLiteral("/error.log")});
        // A launch that fails outright ends start() at once, without trying another port.
        if (!m_process.waitForStarted(10000)) {
            m_error = QStringLiteral("nginx did not start: ") + m_process.errorString();
            return false;
        }
        if (waitUntilListening(m_process, m_port, 20000))
            return true;
        // Stops the failed attempt before the next one. Each attempt overwrites m_error, so only
        // the last attempt's output and error log remain.
        stopServer(m_process);
        QFile log(m_dir.path() + QStringLiteral("/error.log"));
        m_error = QStringLiteral("nginx did not listen: ") + QString::fromLocal8Bit(m_process.readAll())
            + (log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString());
    }
    return false;
}

} // namespace zq::test
