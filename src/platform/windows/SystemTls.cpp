// Schannel, in libcurl and in Qt; the checks it leaves to the program are CryptoAPI's.
#include "platform/SystemTls.h"

#include <QHostAddress>
#include <QSslSocket>

#include <windows.h>
#include <wincrypt.h>

#include <cstddef>

namespace zq {

namespace {

// Whether the certificate names the IP address host among its subjectAltName entries.
bool namesAddress(const QSslCertificate& certificate, const QString& host)
{
    const QHostAddress address(host);
    const auto names = certificate.subjectAlternativeNames();
    const auto entries = names.equal_range(QSsl::AlternativeNameEntryType::IpAddressEntry);
    for (auto it = entries.first; it != entries.second; ++it) {
        if (QHostAddress(*it).isEqual(address, QHostAddress::StrictConversion))
            return true;
    }
    return false;
}

// Why the chain the server sent does not lead to one of the trusted certificates or the
// Windows roots (Problem::None when it does). The same check as libcurl's with a CA file: a
// chain engine whose only roots are those.
CertificateVerdict chainProblem(const QList<QSslCertificate>& chain, const QList<QSslCertificate>& trusted)
{
    const HCERTSTORE roots = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
    const HCERTSTORE sent = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
    const auto add = [](HCERTSTORE store, const QSslCertificate& certificate) {
        const QByteArray der = certificate.toDer();
        CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.constData()),
                                         DWORD(der.size()), CERT_STORE_ADD_ALWAYS, nullptr);
    };
    for (const QSslCertificate& certificate : trusted + QSslConfiguration::systemCaCertificates())
        add(roots, certificate);
    for (qsizetype i = 1; i < chain.size(); ++i)
        add(sent, chain.at(i));
    const QByteArray leafDer = chain.first().toDer();
    const PCCERT_CONTEXT leaf = CertCreateCertificateContext(
        X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(leafDer.constData()), DWORD(leafDer.size()));

    using Problem = CertificateVerdict::Problem;
    CertificateVerdict problem{Problem::Untrusted, QStringLiteral("its certificate cannot be read")};
    CERT_CHAIN_ENGINE_CONFIG config{};
    // The Windows 7 layout, which ends after hExclusiveTrustedPeople (libcurl passes it so too).
    config.cbSize = DWORD(offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveTrustedPeople) + sizeof(HCERTSTORE));
    config.hExclusiveRoot = roots;
    HCERTCHAINENGINE engine = nullptr;
    if (leaf && roots && sent && CertCreateCertificateChainEngine(&config, &engine)) {
        CERT_CHAIN_PARA parameters{};
        parameters.cbSize = sizeof(parameters);
        PCCERT_CHAIN_CONTEXT context = nullptr;
        if (CertGetCertificateChain(engine, leaf, nullptr, sent, &parameters, 0, nullptr, &context)) {
            const DWORD errors = context->TrustStatus.dwErrorStatus & ~DWORD(CERT_TRUST_IS_NOT_TIME_NESTED);
            if (errors & CERT_TRUST_IS_NOT_TIME_VALID)
                problem = {Problem::NotValidNow, QStringLiteral("a certificate of its chain has expired or is not valid yet")};
            else if (errors & (CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_UNTRUSTED_ROOT))
                problem.detail = QStringLiteral("its chain leads to no trusted certificate");
            else if (errors)
                problem.detail = QStringLiteral("its chain is not valid (0x%1)").arg(errors, 8, 16, QLatin1Char('0'));
            else
                problem = {};
            CertFreeCertificateChain(context);
        }
        CertFreeCertificateChainEngine(engine);
    }
    if (leaf)
        CertFreeCertificateContext(leaf);
    CertCloseStore(sent, 0);
    CertCloseStore(roots, 0);
    return problem;
}

} // namespace

bool TlsIsSchannel()
{
    return true;
}

// The Windows stores of trusted roots: the machine's and this user's.
QByteArray SystemRootCertificates()
{
    QByteArray pem;
    for (const wchar_t* name : {L"ROOT", L"AUTHROOT"}) {
        const HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                               CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, name);
        if (!store)
            continue;
        for (PCCERT_CONTEXT cert = nullptr; (cert = CertEnumCertificatesInStore(store, cert));) {
            const QByteArray der(reinterpret_cast<const char*>(cert->pbCertEncoded), int(cert->cbCertEncoded));
            pem += "-----BEGIN CERTIFICATE-----\n" + der.toBase64() + "\n-----END CERTIFICATE-----\n";
        }
        CertCloseStore(store, 0);
    }
    return pem;
}

void PrepareServerCheck(QSslConfiguration& configuration, const QList<QSslCertificate>&)
{
    // Qt's Schannel backend cannot always take the trusted certificates: the chain is judged
    // by CheckServerCertificate.
    configuration.setPeerVerifyMode(QSslSocket::QueryPeer);
}

// The address first, then the chain.
CertificateVerdict CheckServerCertificate(const QList<QSslCertificate>& chain, const QList<QSslCertificate>& trusted,
                                          const QString& host)
{
    using Problem = CertificateVerdict::Problem;
    if (chain.isEmpty())
        return {Problem::Untrusted, QStringLiteral("it shows no certificate")};
    if (!namesAddress(chain.first(), host))
        return {Problem::OtherName,
                QStringLiteral("its certificate has no IP address entry %1, which a server named by address needs").arg(host)};
    return chainProblem(chain, trusted);
}

// The Windows build's libssh2 (1.10) signs and checks RSA keys with SHA-1 only, which OpenSSH
// 8.8 and later refuse by default.
QString SshKeyLimitNote()
{
    return QStringLiteral(": RSA keys work here only with SHA-1 signatures, which servers refuse by default; "
                          "use an ed25519 or ECDSA key (host key and [ssh] identity)");
}

// libcurl keeps one Schannel credential handle per server, with which Windows may resume the
// session; Wine's Schannel never does. The server's own reason (a 425) is lost: libcurl reads
// no reply once the data connection has failed.
QString DataSessionReuseNote()
{
    return QStringLiteral(": the server ended the data connection; a server that demands TLS session reuse on data "
                          "connections does so when they do not resume the login's session (ProFTPD: "
                          "TLSOptions NoSessionReuseRequired; vsftpd: require_ssl_reuse=NO)");
}

} // namespace zq
