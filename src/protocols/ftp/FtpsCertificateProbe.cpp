#include "protocols/ftp/FtpsCertificateProbe.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QPointer>
#include <QStringList>
#include <QThreadPool>

#ifdef Q_OS_WIN
#include <windows.h>
#include <wincrypt.h>

#include <cstddef>
#endif

namespace zq {

namespace {

// The header of the DER element at pos: its tag, and where its content starts and how long
// it is. False when the bytes do not hold a whole element there.
bool derElement(const QByteArray& der, qsizetype pos, uchar* tag, qsizetype* start, qsizetype* length)
{
    if (pos < 0 || pos + 2 > der.size())
        return false;
    *tag = uchar(der.at(pos));
    qsizetype size = uchar(der.at(pos + 1));
    qsizetype at = pos + 2;
    if (size & 0x80) {
        const int bytes = int(size & 0x7f);
        if (bytes == 0 || bytes > 4 || at + bytes > der.size())
            return false;
        size = 0;
        for (int i = 0; i < bytes; ++i)
            size = (size << 8) | uchar(der.at(at++));
    }
    if (size > der.size() - at)
        return false;
    *start = at;
    *length = size;
    return true;
}

// Certificate ::= SEQUENCE { tbsCertificate SEQUENCE { [0] version OPTIONAL, serialNumber,
// signature, issuer, validity, subject, subjectPublicKeyInfo, ... }, ... }
QByteArray subjectPublicKeyInfo(const QByteArray& der)
{
    uchar tag = 0;
    qsizetype start = 0;
    qsizetype length = 0;
    if (!derElement(der, 0, &tag, &start, &length) || tag != 0x30)
        return {};
    if (!derElement(der, start, &tag, &start, &length) || tag != 0x30)
        return {};
    qsizetype pos = start;
    if (!derElement(der, pos, &tag, &start, &length))
        return {};
    if (tag == 0xa0)
        pos = start + length;
    for (int field = 0; field < 5; ++field) { // serialNumber to subject
        if (!derElement(der, pos, &tag, &start, &length))
            return {};
        pos = start + length;
    }
    if (!derElement(der, pos, &tag, &start, &length) || tag != 0x30)
        return {};
    return der.mid(pos, start + length - pos);
}

// The reply code of a last reply line ("234 ..."); 0 for a line of a longer reply ("220-").
int lastReplyCode(const QByteArray& line)
{
    if (line.size() < 4 || line.at(3) != ' ')
        return 0;
    bool ok = false;
    const int code = line.left(3).toInt(&ok);
    return ok ? code : 0;
}

#ifdef Q_OS_WIN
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
// Windows roots (Failure::None when it does). The same check as libcurl's with a CA file: a
// chain engine whose only roots are those.
FtpsCertificateProbe::Result chainProblem(const QList<QSslCertificate>& chain, const QList<QSslCertificate>& trusted)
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

    using Failure = FtpsCertificateProbe::Failure;
    FtpsCertificateProbe::Result problem{{}, Failure::Untrusted, QStringLiteral("its certificate cannot be read")};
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
                problem = {{}, Failure::NotValidNow, QStringLiteral("a certificate of its chain has expired or is not valid yet")};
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

// The whole check of the certificate the server showed: its address, then its chain. It runs
// on a pool thread: reading the Windows roots and building the chain takes seconds under Wine.
FtpsCertificateProbe::Result checkCertificate(const QList<QSslCertificate>& chain,
                                              const QList<QSslCertificate>& trusted, const QString& host)
{
    using Failure = FtpsCertificateProbe::Failure;
    if (chain.isEmpty())
        return {{}, Failure::Untrusted, QStringLiteral("it shows no certificate")};
    if (!namesAddress(chain.first(), host))
        return {{}, Failure::OtherName,
                QStringLiteral("its certificate has no IP address entry %1, which a server named by address needs").arg(host)};
    if (FtpsCertificateProbe::Result problem = chainProblem(chain, trusted); problem.failure != Failure::None)
        return problem;
    const QString pin = PublicKeyPin(chain.first().toDer());
    if (pin.isEmpty())
        return {{}, Failure::Untrusted, QStringLiteral("its certificate cannot be read")};
    return {pin, Failure::None, {}};
}
#endif

} // namespace

QString PublicKeyPin(const QByteArray& derCertificate)
{
    const QByteArray info = subjectPublicKeyInfo(derCertificate);
    if (info.isEmpty())
        return {};
    return QStringLiteral("sha256//")
        + QString::fromLatin1(QCryptographicHash::hash(info, QCryptographicHash::Sha256).toBase64());
}

FtpsCertificateProbe::FtpsCertificateProbe(QString host, int port, QList<QSslCertificate> trusted, int timeoutSeconds,
                                           QObject* parent)
    : QObject(parent), m_host(std::move(host)), m_port(port), m_trusted(std::move(trusted))
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(timeoutSeconds * 1000);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        conclude({{}, Failure::Connection, QStringLiteral("no answer in %1 s").arg(m_timer.interval() / 1000)});
    });
    connect(&m_socket, &QSslSocket::readyRead, this, &FtpsCertificateProbe::onReadyRead);
    connect(&m_socket, &QSslSocket::encrypted, this, &FtpsCertificateProbe::onEncrypted);
#ifndef Q_OS_WIN
    // On Windows the certificate is checked in onEncrypted(); Qt's Schannel backend reports
    // its own findings here in every verify mode.
    connect(&m_socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        QStringList texts;
        bool otherName = false;
        for (const QSslError& error : errors) {
            texts << error.errorString();
            otherName = otherName || error.error() == QSslError::HostNameMismatch;
        }
        // A name that does not match says more than the chain's state.
        conclude({{}, otherName && errors.size() == 1 ? Failure::OtherName : Failure::Untrusted, texts.join(QStringLiteral("; "))});
    });
#endif
    connect(&m_socket, &QAbstractSocket::errorOccurred, this, [this] {
        conclude({{}, Failure::Connection, m_socket.errorString()});
    });
}

void FtpsCertificateProbe::start()
{
    m_timer.start();
    m_socket.connectToHost(m_host, quint16(m_port));
}

void FtpsCertificateProbe::onReadyRead()
{
    if (m_stage == Stage::Handshake || m_stage == Stage::Done)
        return;
    while (m_socket.canReadLine()) {
        const QByteArray line = m_socket.readLine().trimmed();
        const int code = lastReplyCode(line);
        if (code == 0)
            continue;
        if (m_stage == Stage::Greeting) {
            if (code != 220)
                return conclude({{}, Failure::Connection, QString::fromLatin1(line)});
            m_stage = Stage::AuthTls;
            m_socket.write("AUTH TLS\r\n");
        } else if (m_stage == Stage::AuthTls) {
            if (code != 234)
                return conclude({{}, Failure::NoTls, QString::fromLatin1(line)});
            m_stage = Stage::Handshake;
            QSslConfiguration configuration = m_socket.sslConfiguration();
#ifdef Q_OS_WIN
            // Qt's Schannel backend cannot always take the trusted certificates (Wine imports
            // them as PKCS#12 and fails): the certificate is checked in onEncrypted().
            configuration.setPeerVerifyMode(QSslSocket::QueryPeer);
#else
            configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() + m_trusted);
            configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
#endif
            m_socket.setSslConfiguration(configuration);
            m_socket.setPeerVerifyName(m_host);
            m_socket.startClientEncryption();
            return;
        }
    }
}

void FtpsCertificateProbe::onEncrypted()
{
#ifdef Q_OS_WIN
    // The probe's time-out still bounds the check; a late result finds the probe concluded
    // (or gone) and is dropped.
    QThreadPool::globalInstance()->start([self = QPointer<FtpsCertificateProbe>(this), chain = m_socket.peerCertificateChain(),
                                          trusted = m_trusted, host = m_host] {
        const Result result = checkCertificate(chain, trusted, host);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, result] {
            if (self)
                self->concludeChecked(result);
        }, Qt::QueuedConnection);
    });
#else
    concludeChecked({PublicKeyPin(m_socket.peerCertificate().toDer()), Failure::None, {}});
#endif
}

void FtpsCertificateProbe::concludeChecked(Result result)
{
    if (result.failure == Failure::None && result.pin.isEmpty())
        result = {{}, Failure::Untrusted, QStringLiteral("its certificate cannot be read")};
    if (result.failure == Failure::None && m_stage == Stage::Handshake)
        m_socket.write("QUIT\r\n");
    conclude(std::move(result));
}

void FtpsCertificateProbe::conclude(Result result)
{
    if (m_stage == Stage::Done)
        return;
    m_stage = Stage::Done;
    m_timer.stop();
    m_socket.disconnectFromHost();
    // Reported from the event loop: the receiver may delete this probe.
    QMetaObject::invokeMethod(this, [this, result] { emit finished(result); }, Qt::QueuedConnection);
}

} // namespace zq
