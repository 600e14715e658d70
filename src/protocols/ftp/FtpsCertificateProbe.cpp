#include "protocols/ftp/FtpsCertificateProbe.h"

#include "platform/SystemTls.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QPointer>
#include <QSslConfiguration>
#include <QStringList>
#include <QThreadPool>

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

FtpsCertificateProbe::Failure failureOf(CertificateVerdict::Problem problem)
{
    using Failure = FtpsCertificateProbe::Failure;
    switch (problem) {
    case CertificateVerdict::Problem::None:
        return Failure::None;
    case CertificateVerdict::Problem::NotValidNow:
        return Failure::NotValidNow;
    case CertificateVerdict::Problem::OtherName:
        return Failure::OtherName;
    case CertificateVerdict::Problem::Untrusted:
        break;
    }
    return Failure::Untrusted;
}

// The system's verdict on the chain, then the pin of the certificate it approved.
FtpsCertificateProbe::Result checkCertificate(const QList<QSslCertificate>& chain,
                                              const QList<QSslCertificate>& trusted, const QString& host)
{
    if (const CertificateVerdict verdict = CheckServerCertificate(chain, trusted, host);
        verdict.problem != CertificateVerdict::Problem::None)
        return {{}, failureOf(verdict.problem), verdict.detail};
    return {chain.isEmpty() ? QString() : PublicKeyPin(chain.first().toDer()), FtpsCertificateProbe::Failure::None, {}};
}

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
    connect(&m_socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        // A handshake that only asked for the chain is judged in onEncrypted(); Qt's Schannel
        // backend reports its own findings here in every verify mode.
        if (m_socket.peerVerifyMode() != QSslSocket::VerifyPeer)
            return;
        QStringList texts;
        bool otherName = false;
        for (const QSslError& error : errors) {
            texts << error.errorString();
            otherName = otherName || error.error() == QSslError::HostNameMismatch;
        }
        // A name that does not match says more than the chain's state.
        conclude({{}, otherName && errors.size() == 1 ? Failure::OtherName : Failure::Untrusted, texts.join(QStringLiteral("; "))});
    });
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
            PrepareServerCheck(configuration, m_trusted);
            m_socket.setSslConfiguration(configuration);
            m_socket.setPeerVerifyName(m_host);
            m_socket.startClientEncryption();
            return;
        }
    }
}

// The system's check of what the handshake left unchecked runs on a pool thread: reading the
// Windows roots and building the chain takes seconds under Wine. The probe's time-out still
// bounds it; a late result finds the probe concluded (or gone) and is dropped.
void FtpsCertificateProbe::onEncrypted()
{
    QThreadPool::globalInstance()->start([self = QPointer<FtpsCertificateProbe>(this), chain = m_socket.peerCertificateChain(),
                                          trusted = m_trusted, host = m_host] {
        const Result result = checkCertificate(chain, trusted, host);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, result] {
            if (self)
                self->concludeChecked(result);
        }, Qt::QueuedConnection);
    });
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
