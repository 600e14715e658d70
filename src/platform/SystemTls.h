// This system's TLS and SSH as libcurl and Qt use them, and the system's own check of a
// server's certificate where that TLS needs one. On Windows both use Schannel, which differs
// from the OpenSSL they use elsewhere:
//  - libcurl checks a server against a CA file by DNS name only, so the certificate of a
//    server named by IP address is checked here (CheckServerCertificate) before libcurl
//    connects, and libcurl is pinned to the key approved;
//  - Qt cannot always be given trusted certificates for its handshake (Wine imports them as
//    PKCS#12 and fails), so that check follows a handshake that only asks for the chain;
//  - libcurl trusts a CA file instead of the system's roots, not beside them, so it is given
//    both in one bundle (SystemRootCertificates);
//  - the SSH library signs and checks RSA keys with SHA-1 only (SshKeyLimitNote);
//  - an FTPS data connection may not resume the control connection's TLS session, which
//    many servers demand (DataSessionReuseNote).
#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

namespace zq {

// True where libcurl and Qt use Schannel.
bool TlsIsSchannel();

// The certificates of the system's stores of trusted roots, as PEM text; empty where
// libcurl's TLS reads the system's roots itself.
QByteArray SystemRootCertificates();

// Sets up a handshake of Qt's with a server that the given certificates (and the system's
// roots) are to vouch for: Qt checks the chain and the name in the handshake, or only asks for
// the chain, which CheckServerCertificate then judges.
void PrepareServerCheck(QSslConfiguration& configuration, const QList<QSslCertificate>& trusted);

// The verdict on the chain a server named by the IP address host showed in a handshake set
// up by PrepareServerCheck: whether its certificate names that address and its chain leads to
// one of trusted or the system's roots. Nothing to add where the handshake checked them. May
// take seconds (reading the Windows roots under Wine): run it off the event loop.
struct CertificateVerdict {
    enum class Problem { None, Untrusted, NotValidNow, OtherName };
    Problem problem = Problem::None;
    QString detail; // what is wrong, in words for the operator
};
CertificateVerdict CheckServerCertificate(const QList<QSslCertificate>& chain, const QList<QSslCertificate>& trusted,
                                          const QString& host);

// What a refused SSH key login adds about this system's SSH signatures (starting ": "); empty
// where they have no limit worth naming.
QString SshKeyLimitNote();

// What a broken FTPS data connection adds about this system's TLS sessions (starting ": ");
// empty where data connections resume the control connection's session, as servers demand.
QString DataSessionReuseNote();

} // namespace zq
