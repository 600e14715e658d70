// A look at an FTPS server's certificate before logging in: connect, "AUTH TLS", a TLS
// handshake of Qt's, a check of the certificate, then "QUIT". It gives the pin of the
// certificate's public key in libcurl's form.
//
// The Windows build needs it for a server named by IP address with [tls] cafile: libcurl's
// Schannel check against a CA file compares DNS names only, so that check is made here
// instead, and libcurl, with its own name check off, is pinned to the key approved here on
// every connection of the session (data connections too). A server that shows another key
// to libcurl than to this probe is refused. On Windows the check is the chain against the
// trusted certificates and the Windows roots (CryptoAPI, as libcurl makes it) and the host,
// an IP address, against the certificate's IP address entries; elsewhere it is Qt's own
// check against the trusted certificates and the system's.
#pragma once

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTimer>

namespace zq {

class FtpsCertificateProbe : public QObject {
    Q_OBJECT
public:
    enum class Failure { None, Untrusted, NotValidNow, OtherName, NoTls, Connection };
    struct Result {
        QString pin;                       // "sha256//<base64>", when the certificate was approved
        Failure failure = Failure::None;
        QString detail;                    // what went wrong, in the words of Qt or the server
    };

    FtpsCertificateProbe(QString host, int port, QList<QSslCertificate> trusted, int timeoutSeconds,
                         QObject* parent = nullptr);
    // Starts it; finished() reports the result once, never from within start().
    void start();

signals:
    void finished(const zq::FtpsCertificateProbe::Result& result);

private:
    void onReadyRead();
    void onEncrypted();
    // Ends the probe with the check's result, saying QUIT to a server whose certificate passed.
    void concludeChecked(Result result);
    void conclude(Result result);

    enum class Stage { Greeting, AuthTls, Handshake, Done };

    QString m_host;
    int m_port;
    QList<QSslCertificate> m_trusted;
    QSslSocket m_socket;
    QTimer m_timer;
    Stage m_stage = Stage::Greeting;
};

// "sha256//<base64>" of the SHA-256 of a DER certificate's subjectPublicKeyInfo, as
// CURLOPT_PINNEDPUBLICKEY takes it; empty when the certificate cannot be parsed.
QString PublicKeyPin(const QByteArray& derCertificate);

} // namespace zq
