// Starts and stops the vsftpd of VsftpdFixture.
#include "support/VsftpdFixture.h"

#include "support/ServerTools.h"

#include <QDir>
#include <QFile>

namespace zq::test {

VsftpdFixture::VsftpdFixture() : VsftpdFixture(Options{}) {}

VsftpdFixture::VsftpdFixture(Options options) : m_options(options)
{
    // Merged channels let start() add what vsftpd printed to m_error when it does not listen.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

VsftpdFixture::~VsftpdFixture()
{
    stop();
}

bool VsftpdFixture::makeCertificate()
{
    const QString d = m_dir.path() + QLatin1Char('/');
    const QString san = QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost");
    // A self-signed certificate is written straight into server.pem. Otherwise a CA is made that
    // signs the server's certificate, which is why caFile() differs between the two cases.
    if (m_options.selfSigned)
        return runTool(QStringLiteral("openssl"),
                       {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                        "-addext", san, "-keyout", d + "server.key", "-out", d + "server.pem"}, &m_error);
    // The subjectAltName reaches the signing step through this file, passed as -extfile.
    QFile ext(d + "server.ext");
    if (!ext.open(QIODevice::WriteOnly) || ext.write((san + '\n').toUtf8()) < 0)
        return false;
    ext.close();
    // Each step runs only after the last succeeded: the CA's key and certificate marked CA:TRUE,
    // then the server's key and request, then the server certificate the CA signs, valid for two
    // days.
    return runTool(QStringLiteral("openssl"),
                   {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=ZEVO QLN test CA",
                    "-addext", "basicConstraints=critical,CA:TRUE", "-keyout", d + "ca.key", "-out", d + "ca.pem"}, &m_error)
        && runTool(QStringLiteral("openssl"), {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                                               "-keyout", d + "server.key", "-out", d + "server.csr"}, &m_error)
        && runTool(QStringLiteral("openssl"), {"x509", "-req", "-days", "2", "-in", d + "server.csr", "-CA", d + "ca.pem",
                                               "-CAkey", d + "ca.key", "-CAcreateserial", "-extfile", d + "server.ext",
                                               "-out", d + "server.pem"}, &m_error);
}

bool VsftpdFixture::writeConfig(int port)
{
    const QString d = m_dir.path();
    // local_root starts each login in home, and secure_chroot_dir points at an empty directory.
    // log_ftp_protocol and xferlog_std_format=NO put commands and transfers into the one
    // vsftpd.log that log() reads.
    QString config = QStringLiteral(
        "listen=YES\nlisten_address=127.0.0.1\nlisten_port=%1\nbackground=NO\n"
        "anonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\nlocal_umask=022\nlocal_root=%2/home\n"
        "secure_chroot_dir=%2/empty\npam_service_name=vsftpd\n"
        // No sandbox and no namespaces: a container may not allow them.
        "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
        "log_ftp_protocol=YES\nxferlog_enable=YES\nxferlog_std_format=NO\nvsftpd_log_file=%2/vsftpd.log\n")
                         .arg(port)
                         .arg(d);
    if (m_options.tls)
        config += QStringLiteral("ssl_enable=YES\nrsa_cert_file=%1/server.pem\nrsa_private_key_file=%1/server.key\n").arg(d);
    // require_ssl_reuse matters only with TLS on, so it is written only then.
    if (m_options.tls && !m_options.requireSessionReuse)
        config += QStringLiteral("require_ssl_reuse=NO\n");
    // local_max_rate caps each local user's transfer speed in bytes per second; 0 or less leaves
    // it out, so transfers are unlimited.
    if (m_options.bytesPerSecond > 0)
        config += QStringLiteral("local_max_rate=%1\n").arg(m_options.bytesPerSecond);
    QFile file(d + QStringLiteral("/vsftpd.conf"));
    return file.open(QIODevice::WriteOnly) && file.write(config.toUtf8()) == config.toUtf8().size();
}

bool VsftpdFixture::start()
{
    if (!TestAccount::ensure(&m_error))
        return false;
    const QDir dir(m_dir.path());
    if (!m_dir.isValid() || !dir.mkpath(QStringLiteral("home")) || !dir.mkpath(QStringLiteral("empty"))) {
        m_error = QStringLiteral("cannot create vsftpd's temporary directory");
        return false;
    }
    // The account reaches its login directory through the temporary one.
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                            | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    // The account is made owner of home so that, with write_enable, it can upload there.
    if (!runTool(QStringLiteral("chown"), {TestAccount::user(), home()}, &m_error))
        return false;
    // The certificate is made once, before the port loop, since it does not depend on the port.
    if (m_options.tls && !makeCertificate())
        return false;

    // The free port can be taken by someone else before vsftpd binds it: try a few.
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_port = freeLoopbackPort();
        // The configuration names the port, so it is rewritten on each attempt.
        if (!writeConfig(m_port)) {
            m_error = QStringLiteral("cannot write vsftpd.conf");
            return false;
        }
        m_process.start(QStringLiteral("/usr/sbin/vsftpd"), {m_dir.path() + QStringLiteral("/vsftpd.conf")});
        // A failed launch ends start() at once, since another port would not help.
        if (!m_process.waitForStarted(10000)) {
            m_error = QStringLiteral("vsftpd did not start: ") + m_process.errorString();
            return false;
        }
        if (waitUntilListening(m_process, m_port, 20000))
            return true;
        // Each failed attempt overwrites m_error, so after three it reports the last port tried.
        m_error = QStringLiteral("vsftpd did not listen on port %1: ").arg(m_port) + QString::fromLocal8Bit(m_process.readAll());
        stop();
    }
    return false;
}

void VsftpdFixture::stop()
{
    stopServer(m_process);
}

QString VsftpdFixture::address() const
{
    const QString hostPort = QStringLiteral("127.0.0.1:") + QString::number(m_port);
    return m_options.tls ? QStringLiteral("ftps://") + hostPort : hostPort;
}

QString VsftpdFixture::home() const
{
    return m_dir.path() + QStringLiteral("/home");
}

QString VsftpdFixture::caFile() const
{
    // Clients verify against the issuer: the server's own certificate when self-signed, otherwise
    // the CA that signed it.
    return m_dir.path() + (m_options.selfSigned ? QStringLiteral("/server.pem") : QStringLiteral("/ca.pem"));
}

QString VsftpdFixture::log() const
{
    QFile file(m_dir.path() + QStringLiteral("/vsftpd.log"));
    // Empty when vsftpd has not written its log yet.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace zq::test
