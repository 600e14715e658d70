// OpenSSL, in libcurl and in Qt: it reads the system's roots and checks a server's chain and
// name in the handshake itself.
#include "platform/SystemTls.h"

#include <QSslSocket>

namespace zq {

bool TlsIsSchannel()
{
    return false;
}

QByteArray SystemRootCertificates()
{
    return {};
}

void PrepareServerCheck(QSslConfiguration& configuration, const QList<QSslCertificate>& trusted)
{
    configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() + trusted);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
}

CertificateVerdict CheckServerCertificate(const QList<QSslCertificate>&, const QList<QSslCertificate>&, const QString&)
{
    return {}; // the handshake checked the chain and the name
}

QString SshKeyLimitNote()
{
    return {};
}

QString DataSessionReuseNote()
{
    return {};
}

} // namespace zq
