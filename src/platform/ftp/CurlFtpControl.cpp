// The transfer control over libcurl. FTP keeps its current directory on the server: "cd" and
// "pwd" are sent as plain commands on the cached control connection, and file transfers
// name their remote path in full (no CWD of libcurl's own), so libcurl's idea of the
// directory can never differ from the server's. SFTP has no current directory on the
// server, so the control keeps it.
#include "platform/ftp/CurlFtpControl.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>

#ifdef __linux__
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#elif defined(_WIN32)
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
#endif

namespace zq {
namespace {

bool hasLineBreakOrNul(const QString& text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(0));
}

// libcurl sends the login and the password as they are after USER and PASS: a line break
// in them would end that command and start another one on the server.
bool hasControlCharacter(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

const char* keyTypeName(curl_khtype type)
{
    switch (type) {
    case CURLKHTYPE_RSA1:
    case CURLKHTYPE_RSA:
        return "ssh-rsa";
    case CURLKHTYPE_DSS:
        return "ssh-dss";
    case CURLKHTYPE_ECDSA:
        return "ecdsa";
    case CURLKHTYPE_ED25519:
        return "ssh-ed25519";
    default:
        return "unknown";
    }
}

// "ssh-ed25519 SHA256:<base64>", as ssh-keygen -l prints the fingerprint.
QString describeKey(const curl_khkey* key)
{
    if (!key || !key->key)
        return {};
    const QByteArray base64 = key->len ? QByteArray(key->key, qsizetype(key->len)) : QByteArray(key->key);
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromBase64(base64), QCryptographicHash::Sha256);
    return QString::fromLatin1(keyTypeName(key->keytype)) + QStringLiteral(" SHA256:")
        + QString::fromLatin1(digest.toBase64(QByteArray::OmitTrailingEquals));
}

// An IP address as a URL host holds it: dotted IPv4, or IPv6 (the only hosts with a colon).
bool isAddressLiteral(const QString& host)
{
    if (host.contains(QLatin1Char(':')))
        return true;
    const QStringList parts = host.split(QLatin1Char('.'));
    return parts.size() == 4 && std::all_of(parts.begin(), parts.end(), [](const QString& part) {
        return !part.isEmpty() && part.size() <= 3
            && std::all_of(part.begin(), part.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
    });
}

// Failures of the network or of this side: the server's last reply says nothing about them.
bool isTransportError(CURLcode result)
{
    switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_READ_ERROR:
    case CURLE_WRITE_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
        return true;
    default:
        return false;
    }
}

// The path of a "257" reply: the text between the first quote and its closing quote, with
// doubled quotes standing for one.
QString pathOf257(const QString& reply)
{
    const int open = reply.indexOf(QLatin1Char('"'));
    if (open < 0)
        return {};
    QString path;
    for (int i = open + 1; i < reply.size(); ++i) {
        if (reply.at(i) == QLatin1Char('"')) {
            if (i + 1 < reply.size() && reply.at(i + 1) == QLatin1Char('"')) {
                path += QLatin1Char('"');
                ++i;
                continue;
            }
            break;
        }
        path += reply.at(i);
    }
    return path;
}

int replyCode(const QString& line)
{
    if (line.size() < 4 || line.at(3) != QLatin1Char(' '))
        return 0;
    bool ok = false;
    const int code = line.left(3).toInt(&ok);
    return ok ? code : 0;
}

QString encodePath(const QString& path)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
}

// Bytes written to the socket that the peer has not taken yet (Linux); 0 where the system
// does not tell.
qint64 unsentBytes(curl_socket_t fd)
{
#ifdef __linux__
    int queued = 0;
    if (fd != CURL_SOCKET_BAD && ::ioctl(fd, SIOCOUTQ, &queued) == 0)
        return queued;
#else
    Q_UNUSED(fd);
#endif
    return 0;
}

} // namespace

CurlFtpControl::CurlFtpControl(QObject* parent) : CurlFtpControl(Options{}, parent) {}

CurlFtpControl::CurlFtpControl(Options options, QObject* parent)
    : FtpControl(parent), m_options(std::move(options)), m_share(curl_share_init())
{
    curl_share_setopt(m_share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    connect(&m_loop, &CurlMultiLoop::finished, this, &CurlFtpControl::onFinished);
    connect(&m_loop, &CurlMultiLoop::acted, this, &CurlFtpControl::onActed);
}

CurlFtpControl::~CurlFtpControl()
{
    if (m_easy)
        m_loop.remove(m_easy);
    releaseTransfer();
}

std::optional<CurlFtpControl::SessionOptions> CurlFtpControl::sessionOptions(const QString& server)
{
    const auto address = FtpServerAddress::parse(server);
    if (!address)
        return std::nullopt;
    SessionOptions options;
    options.baseUrl = address->baseUrl();
    options.requireTls = address->transport == FtpServerAddress::Transport::FtpExplicitTls;
    options.sftp = address->transport == FtpServerAddress::Transport::Sftp;
    return options;
}

void CurlFtpControl::setRequestTimeout(int seconds)
{
    m_timeoutSeconds = qMax(1, seconds);
}

void CurlFtpControl::cancel()
{
    if (!m_easy)
        return;
    m_loop.remove(m_easy);
    finish(CURLE_ABORTED_BY_CALLBACK, QStringLiteral("Operation cancelled"));
}

Outcome CurlFtpControl::execute(const std::optional<FtpSession>& session, const FtpCommand& command)
{
    if (m_easy)
        return Outcome::failure(QStringLiteral("Still executing last request"));
    bool login = false;
    if (session) {
        const auto address = FtpServerAddress::parse(session->server);
        if (!address)
            return Outcome::failure(QStringLiteral("Invalid FTP server address: ") + session->server);
        if (hasControlCharacter(session->login))
            return Outcome::failure(QStringLiteral("Control character in FTP login: refused"));
        if (hasControlCharacter(session->password))
            return Outcome::failure(QStringLiteral("Control character in FTP password: refused"));
        login = !m_session || *m_session != *session;
        m_session = session;
        m_sessionOptions = *sessionOptions(session->server);
        const bool sftp = address->transport == FtpServerAddress::Transport::Sftp;
        m_host = address->host;
        m_port = address->port ? address->port : sftp ? 22 : 21;
        m_hostText = m_host + QLatin1Char(':') + QString::number(m_port);
        m_hostIsAddress = isAddressLiteral(address->host);
        if (login) {
            m_sftpCwd = QStringLiteral("/~");
            m_pinnedKey.clear();
        }
    } else if (!m_session) {
        return Outcome::failure(QStringLiteral("No FTP session"));
    }
    if (hasLineBreakOrNul(command.first) || hasLineBreakOrNul(command.second))
        return Outcome::failure(QStringLiteral("Line break in FTP command"));
    return prepare(command, login);
}

QString CurlFtpControl::getChunk(int maxChars)
{
    const QString chunk = m_response.mid(m_responseRead, qMax(0, maxChars));
    m_responseRead += int(chunk.size());
    return chunk;
}

Outcome CurlFtpControl::prepare(const FtpCommand& command, bool login)
{
    const bool sftp = m_sessionOptions.sftp;
    QString url = m_sessionOptions.baseUrl + QLatin1Char('/');
    switch (command.kind) {
    case FtpCommand::Kind::ChangeDir:
        if (sftp) {
            // Listing it proves it exists; "pwd" then reports it as an absolute path.
            url = remoteUrl(command.first) + QLatin1Char('/');
            m_quote = curl_slist_append(m_quote, "pwd");
        } else
            m_quote = curl_slist_append(m_quote, ("CWD " + command.first).toUtf8().constData());
        break;
    case FtpCommand::Kind::PrintDir:
        if (sftp) {
            // Nothing to ask the server: the directory is kept here.
            m_code = 0;
            m_info.clear();
            m_response = m_sftpCwd;
            m_responseRead = 0;
            emit stateChanged(State::Connecting);
            emit stateChanged(State::Completed);
            return Outcome::success();
        }
        m_quote = curl_slist_append(m_quote, "PWD");
        break;
    case FtpCommand::Kind::Put:
        m_upload = std::make_unique<QFile>(command.first);
        if (!m_upload->open(QIODevice::ReadOnly)) {
            const QString error = QStringLiteral("Cannot read local file ") + command.first + QStringLiteral(": ") + m_upload->errorString();
            m_upload.reset();
            return Outcome::failure(error);
        }
        url = remoteUrl(command.second);
        m_progress.start(QStringLiteral("uploading %1 to %2").arg(QFileInfo(command.first).fileName(), m_hostText));
        break;
    case FtpCommand::Kind::Get:
        m_download = std::make_unique<QSaveFile>(command.second);
        if (!m_download->open(QIODevice::WriteOnly)) {
            const QString error = QStringLiteral("Cannot write local file ") + command.second + QStringLiteral(": ") + m_download->errorString();
            m_download.reset();
            return Outcome::failure(error);
        }
        url = remoteUrl(command.first);
        m_progress.start(QStringLiteral("downloading %1 from %2").arg(QFileInfo(command.first).fileName(), m_hostText));
        break;
    }

    m_easy = curl_easy_init();
    m_command = command;
    const QByteArray urlBytes = url.toUtf8();
    curl_easy_setopt(m_easy, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "ftp,sftp");
    curl_easy_setopt(m_easy, CURLOPT_USERNAME, m_session->login.toUtf8().constData());
    curl_easy_setopt(m_easy, CURLOPT_PASSWORD, m_session->password.toUtf8().constData());
    curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, m_errorBuffer);
    m_errorBuffer[0] = '\0';
    curl_easy_setopt(m_easy, CURLOPT_CONNECTTIMEOUT, long(m_timeoutSeconds));
    curl_easy_setopt(m_easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(m_timeoutSeconds));
    curl_easy_setopt(m_easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(m_easy, CURLOPT_LOW_SPEED_TIME, long(m_timeoutSeconds));
    curl_easy_setopt(m_easy, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(m_easy, CURLOPT_FRESH_CONNECT, login ? 1L : 0L);
    curl_easy_setopt(m_easy, CURLOPT_SOCKOPTFUNCTION, &CurlFtpControl::onSocketOpened);
    curl_easy_setopt(m_easy, CURLOPT_SOCKOPTDATA, this);
    m_dataSocket = CURL_SOCKET_BAD;
    curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &CurlFtpControl::onHeader);
    curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &CurlFtpControl::onWrite);
    curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
    setSecurityOptions();
    if (m_quote) {
        curl_easy_setopt(m_easy, CURLOPT_QUOTE, m_quote);
        if (!sftp)
            curl_easy_setopt(m_easy, CURLOPT_NOBODY, 1L);
    }
    if (m_upload) {
        curl_easy_setopt(m_easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(m_easy, CURLOPT_UPLOAD_BUFFERSIZE, 256L * 1024); // fewer, larger SFTP writes
        curl_easy_setopt(m_easy, CURLOPT_READFUNCTION, &CurlFtpControl::onRead);
        curl_easy_setopt(m_easy, CURLOPT_READDATA, this);
        curl_easy_setopt(m_easy, CURLOPT_INFILESIZE_LARGE, curl_off_t(m_upload->size()));
    }

    m_code = 0;
    m_info.clear();
    m_response.clear();
    m_responseRead = 0;
    m_replies.clear();
    m_movedAtNotice = 0;
    m_sinceNotice.invalidate();
    startTransfer();
    emit stateChanged(State::Connecting);
    return Outcome::success();
}

// A server named by IP address with [tls] cafile, on Windows. Given CA certificates, libcurl's
// Schannel code (7.88) checks the server itself and compares the host only with the names
// CertGetNameString gives for DNS: the certificate's DNS names (its common name when it has
// none), never its IP address entries. So the probe checks the certificate, IP address entries
// included, and libcurl, its name check off, is pinned to the key the probe approved.
bool CurlFtpControl::needsCertificateProbe() const
{
#ifdef Q_OS_WIN
    return m_sessionOptions.requireTls && m_hostIsAddress && !m_options.caFile.isEmpty();
#else
    return false;
#endif
}

void CurlFtpControl::startTransfer()
{
    if (needsCertificateProbe()) {
        if (m_pinnedKey.isEmpty()) {
            const QList<QSslCertificate> trusted = QSslCertificate::fromPath(m_options.caFile, QSsl::Pem);
            // A file without certificates is left to libcurl, which says so.
            if (!trusted.isEmpty()) {
                m_probe = new FtpsCertificateProbe(m_host, m_port, trusted, m_timeoutSeconds, this);
                connect(m_probe, &FtpsCertificateProbe::finished, this, &CurlFtpControl::onProbed);
                m_probe->start();
                return;
            }
        } else {
            curl_easy_setopt(m_easy, CURLOPT_SSL_VERIFYHOST, 0L);
            curl_easy_setopt(m_easy, CURLOPT_PINNEDPUBLICKEY, m_pinnedKey.toLatin1().constData());
        }
    }
    m_loop.add(m_easy);
}

void CurlFtpControl::onProbed(const FtpsCertificateProbe::Result& result)
{
    dropProbe();
    if (!m_easy)
        return;
    if (!result.pin.isEmpty()) {
        m_pinnedKey = result.pin;
        startTransfer();
        return;
    }
    using Failure = FtpsCertificateProbe::Failure;
    switch (result.failure) {
    case Failure::OtherName:
        finish(CURLE_PEER_FAILED_VERIFICATION,
               QStringLiteral("Certificate of %1 is for another name (%2): use the server name its certificate holds")
                   .arg(m_hostText, result.detail));
        return;
    case Failure::Untrusted:
        finish(CURLE_PEER_FAILED_VERIFICATION,
               QStringLiteral("Certificate of %1 not trusted (%2): add its CA to [tls] cafile in platform.ini")
                   .arg(m_hostText, result.detail));
        return;
    case Failure::NoTls:
        finish(CURLE_USE_SSL_FAILED, QStringLiteral("Server %1 refused TLS: it offers no FTPS").arg(m_hostText));
        return;
    default:
        finish(CURLE_COULDNT_CONNECT, QStringLiteral("Cannot check the certificate of %1: %2").arg(m_hostText, result.detail));
        return;
    }
}

void CurlFtpControl::dropProbe()
{
    if (!m_probe)
        return;
    m_probe->disconnect(this);
    m_probe->deleteLater();
    m_probe = nullptr;
}

void CurlFtpControl::setSecurityOptions()
{
    curl_easy_setopt(m_easy, CURLOPT_SHARE, m_share.get());
    if (m_sessionOptions.requireTls) {
        curl_easy_setopt(m_easy, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        // TLS 1.2 at most: a TLS 1.3 server sends session tickets on each data connection
        // after its handshake; libcurl never reads them during an upload and closes the
        // connection with them unread, so the kernel resets it, and a server still reading
        // the last bytes (vsftpd under load) loses them and answers 426.
        curl_easy_setopt(m_easy, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2) | long(CURL_SSLVERSION_MAX_TLSv1_2));
        setTrustedCertificates();
    }
    if (m_sessionOptions.sftp) {
        m_hostKeyMatch = CURLKHMATCH_OK;
        m_hostKeySeen.clear();
        curl_easy_setopt(m_easy, CURLOPT_SSH_KNOWNHOSTS, QFile::encodeName(knownHostsFile()).constData());
        curl_easy_setopt(m_easy, CURLOPT_SSH_KEYFUNCTION, &CurlFtpControl::onHostKey);
        curl_easy_setopt(m_easy, CURLOPT_SSH_KEYDATA, this);
        if (m_options.identityFile.isEmpty()) {
            curl_easy_setopt(m_easy, CURLOPT_SSH_AUTH_TYPES, long(CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD));
        } else {
            curl_easy_setopt(m_easy, CURLOPT_SSH_AUTH_TYPES, long(CURLSSH_AUTH_PUBLICKEY));
            curl_easy_setopt(m_easy, CURLOPT_SSH_PRIVATE_KEYFILE, QFile::encodeName(m_options.identityFile).constData());
        }
    }
}

#ifdef Q_OS_WIN
namespace {

// The certificates of the Windows stores of trusted roots (the machine's and this user's),
// as PEM text.
QByteArray systemRootCertificates()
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

} // namespace
#endif

// [tls] cafile adds to the certificates the system trusts. OpenSSL's libcurl keeps its default
// CURLOPT_CAPATH, the system's hashed certificate directory, beside CURLOPT_CAINFO. Schannel's
// would trust the file alone, so on Windows it gets the file and the Windows root stores
// together; and a revocation list a private CA does not publish is no reason to refuse it.
void CurlFtpControl::setTrustedCertificates()
{
    if (m_options.caFile.isEmpty())
        return;
#ifdef Q_OS_WIN
    curl_easy_setopt(m_easy, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_REVOKE_BEST_EFFORT));
    QFile file(m_options.caFile);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bundle = file.readAll() + "\n" + systemRootCertificates();
        curl_blob blob{const_cast<char*>(bundle.constData()), size_t(bundle.size()), CURL_BLOB_COPY};
        curl_easy_setopt(m_easy, CURLOPT_CAINFO_BLOB, &blob);
        return;
    }
    // An unreadable file is left to libcurl, which fails with CURLE_SSL_CACERT_BADFILE.
#endif
    curl_easy_setopt(m_easy, CURLOPT_CAINFO, QFile::encodeName(m_options.caFile).constData());
}

QString CurlFtpControl::knownHostsFile() const
{
    return m_options.knownHostsFile.isEmpty() ? QDir::homePath() + QStringLiteral("/.ssh/known_hosts")
                                              : m_options.knownHostsFile;
}

int CurlFtpControl::onHostKey(CURL*, const curl_khkey*, const curl_khkey* found, curl_khmatch match, void* control)
{
    auto* self = static_cast<CurlFtpControl*>(control);
    self->m_hostKeyMatch = match;
    self->m_hostKeySeen = describeKey(found);
    return match == CURLKHMATCH_OK ? CURLKHSTAT_FINE : CURLKHSTAT_REJECT;
}

QString CurlFtpControl::remoteUrl(const QString& remotePath) const
{
    const QString base = m_sessionOptions.baseUrl + QLatin1Char('/');
    if (m_sessionOptions.sftp)
        return m_sessionOptions.baseUrl + encodePath(sftpResolve(remotePath));
    // An FTP URL path is relative to the login directory; "%2F" makes it absolute.
    if (remotePath.startsWith(QLatin1Char('/')))
        return base + QStringLiteral("%2F") + encodePath(remotePath.mid(1));
    return base + encodePath(remotePath);
}

QString CurlFtpControl::sftpResolve(const QString& path) const
{
    if (path.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(path);
    return QDir::cleanPath(m_sftpCwd + QLatin1Char('/') + path);
}

void CurlFtpControl::onFinished(CURL* easy, CURLcode result)
{
    if (easy != m_easy)
        return;
    if (result == CURLE_OK) {
        if (m_command.kind == FtpCommand::Kind::PrintDir) {
            for (const QByteArray& line : std::as_const(m_replies)) {
                if (line.startsWith("257"))
                    m_response = pathOf257(QString::fromUtf8(line));
            }
        } else if (m_command.kind == FtpCommand::Kind::ChangeDir && m_sessionOptions.sftp) {
            m_sftpCwd = sftpResolve(m_command.first);
            for (const QByteArray& line : std::as_const(m_replies)) {
                if (line.startsWith("257"))
                    m_sftpCwd = QDir::cleanPath(pathOf257(QString::fromUtf8(line)));
            }
        } else if (m_download && !m_download->commit()) {
            finish(CURLE_WRITE_ERROR, QStringLiteral("Cannot write local file ") + m_command.second
                       + QStringLiteral(": ") + m_download->errorString());
            return;
        }
        // The server's reply says it has all of the file: the last line says so too.
        if (m_upload) {
            if (const std::optional<QString> line = m_progress.complete(m_upload->size()))
                emit progressLine(*line);
        }
        finish(0, {});
        return;
    }
    // A key other than the one approved: the next command checks the certificate again.
    if (result == CURLE_SSL_PINNEDPUBKEYNOTMATCH)
        m_pinnedKey.clear();
    const QString lastReply = m_replies.isEmpty() ? QString() : QString::fromUtf8(m_replies.last());
    const int serverCode = replyCode(lastReply);
    if (serverCode >= 400 && !isTransportError(result) && result != CURLE_USE_SSL_FAILED) {
        finish(serverCode, lastReply);
        return;
    }
    finish(int(result), describeFailure(result));
}

// The Windows build's libssh2 (1.10) signs and checks RSA keys with SHA-1 only, which OpenSSH
// 8.8 and later refuse by default.
QString CurlFtpControl::rsaLimitNote()
{
#ifdef Q_OS_WIN
    return QStringLiteral(": RSA keys work here only with SHA-1 signatures, which servers refuse by default; "
                          "use an ed25519 or ECDSA key (host key and [ssh] identity)");
#else
    return {};
#endif
}

// What went wrong and what an operator can do about it, for the failures that have a
// remedy on this side; libcurl's own text for the rest.
QString CurlFtpControl::describeFailure(CURLcode result) const
{
    const QString detail = m_errorBuffer[0] ? QString::fromUtf8(m_errorBuffer) : QString::fromUtf8(curl_easy_strerror(result));
    if (m_sessionOptions.sftp && result == CURLE_PEER_FAILED_VERIFICATION) {
        if (m_hostKeyMatch == CURLKHMATCH_MISMATCH)
            return QStringLiteral("Host key for %1 changed (now %2): if the server's key was replaced, update %3")
                .arg(m_hostText, m_hostKeySeen, knownHostsFile());
        return QStringLiteral("Unknown host key for %1 (%2): add it to %3").arg(m_hostText, m_hostKeySeen, knownHostsFile());
    }
    if (m_sessionOptions.sftp && result == CURLE_LOGIN_DENIED) {
        if (!m_options.identityFile.isEmpty() && !QFileInfo(m_options.identityFile).isReadable())
            return QStringLiteral("Cannot read SSH key %1 ([ssh] identity in platform.ini)").arg(m_options.identityFile);
        if (!m_options.identityFile.isEmpty())
            return QStringLiteral("SFTP login as %1 refused with key %2%3")
                .arg(m_session->login, m_options.identityFile, rsaLimitNote());
        return QStringLiteral("SFTP login as %1 refused: check login and password").arg(m_session->login);
    }
    // libssh2's text when no host-key type is common to both sides: "Failure establishing ssh
    // session: -5, Unable to exchange encryption keys".
    if (m_sessionOptions.sftp && detail.contains(QLatin1String("establishing ssh session")))
        return QStringLiteral("SFTP server %1 shares no key type with this program (%2)%3").arg(m_hostText, detail, rsaLimitNote());
    if (result == CURLE_SSL_CACERT_BADFILE)
        return QStringLiteral("Cannot read %1 ([tls] cafile in platform.ini)").arg(m_options.caFile);
    if (result == CURLE_USE_SSL_FAILED)
        return QStringLiteral("Server %1 refused TLS: it offers no FTPS").arg(m_hostText);
    if (result == CURLE_SSL_PINNEDPUBKEYNOTMATCH)
        return QStringLiteral("Certificate of %1 has another key than the one checked at login: refused").arg(m_hostText);
    // libcurl's texts for a certificate of another name: "does not match target host name"
    // (OpenSSL), "failed to match connection hostname" (Schannel).
    if (result == CURLE_PEER_FAILED_VERIFICATION && detail.contains(QLatin1String("match")))
        return QStringLiteral("Certificate of %1 is for another name (%2): use the server name its certificate holds")
            .arg(m_hostText, detail);
    if (result == CURLE_PEER_FAILED_VERIFICATION)
        return QStringLiteral("Certificate of %1 not trusted (%2): add its CA to [tls] cafile in platform.ini")
            .arg(m_hostText, detail);
    return detail;
}

void CurlFtpControl::onActed()
{
    if (!m_easy)
        return;
    curl_off_t up = 0;
    curl_off_t down = 0;
    curl_easy_getinfo(m_easy, CURLINFO_SIZE_UPLOAD_T, &up);
    curl_easy_getinfo(m_easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
    reportProgress(up, down);
    const curl_off_t moved = up + down;
    if (moved == m_movedAtNotice || (m_sinceNotice.isValid() && m_sinceNotice.elapsed() < 1000))
        return;
    m_movedAtNotice = moved;
    m_sinceNotice.start();
    emit stateChanged(State::Transferring);
}

void CurlFtpControl::reportProgress(curl_off_t up, curl_off_t down)
{
    std::optional<QString> line;
    if (m_upload) {
        // What the server has taken: what libcurl wrote less what the socket still holds.
        line = m_progress.update(qMax<qint64>(0, up - unsentBytes(m_dataSocket)), m_upload->size());
    } else if (m_download) {
        curl_off_t size = -1;
        curl_easy_getinfo(m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
        line = m_progress.update(down, size);
    }
    if (line)
        emit progressLine(*line);
}

void CurlFtpControl::finish(int code, const QString& info)
{
    releaseTransfer();
    m_code = code;
    m_info = info;
    emit stateChanged(code == 0 ? State::Completed : State::Failed);
}

void CurlFtpControl::releaseTransfer()
{
    dropProbe();
    if (m_easy) {
        curl_easy_cleanup(m_easy);
        m_easy = nullptr;
    }
    curl_slist_free_all(m_quote);
    m_quote = nullptr;
    m_upload.reset();
    if (m_download)
        m_download->cancelWriting(); // a committed file stays; an unfinished one never appears
    m_download.reset();
}

int CurlFtpControl::onSocketOpened(void* control, curl_socket_t fd, curlsocktype)
{
    auto* self = static_cast<CurlFtpControl*>(control);
    // The socket opened last during a transfer carries its data.
    self->m_dataSocket = fd;
    // A small send buffer: the upload is not handed to the kernel in one go, so it stays in
    // libcurl's transfer phase (where a server that stops taking data is caught by the
    // low-speed bound) while the server drains it, and the wait for the server's final
    // reply only covers the little still on its way.
    int size = kSendBufferBytes;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size), sizeof size);
    return CURL_SOCKOPT_OK;
}

size_t CurlFtpControl::onHeader(char* data, size_t size, size_t count, void* control)
{
    auto* self = static_cast<CurlFtpControl*>(control);
    QByteArray line(data, qsizetype(size * count));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    self->m_replies.append(line);
    return size * count;
}

size_t CurlFtpControl::onRead(char* data, size_t size, size_t count, void* control)
{
    auto* self = static_cast<CurlFtpControl*>(control);
    const qint64 n = self->m_upload->read(data, qint64(size * count));
    return n < 0 ? CURL_READFUNC_ABORT : size_t(n);
}

size_t CurlFtpControl::onWrite(char* data, size_t size, size_t count, void* control)
{
    auto* self = static_cast<CurlFtpControl*>(control);
    if (!self->m_download)
        return size * count; // a directory listing that only proves the directory exists
    return self->m_download->write(data, qint64(size * count)) == qint64(size * count) ? size * count : 0;
}

} // namespace zq
