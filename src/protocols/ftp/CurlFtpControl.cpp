// The transfer control over libcurl. FTP keeps its current directory on the server: "cd" and
// "pwd" are sent as plain commands on the cached control connection, and file transfers
// name their remote path in full (no CWD of libcurl's own), so libcurl's idea of the
// directory can never differ from the server's. SFTP has no current directory on the
// server, so the control keeps it.
#include "protocols/ftp/CurlFtpControl.h"

#include "platform/SystemTls.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>
#include <optional>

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

// The remedies for a certificate refused, the same whether libcurl or the bridge's own look
// at the server found it.
QString otherNameText(const QString& host, const QString& detail)
{
    return QStringLiteral("Certificate of %1 is for another name (%2): use the server name its certificate holds").arg(host, detail);
}

QString untrustedText(const QString& host, const QString& detail)
{
    return QStringLiteral("Certificate of %1 not trusted (%2): add its CA to [tls] cafile in platform.ini").arg(host, detail);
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

// The server's last reply on one line: a reply of several lines ("421-Sorry, ..." up to
// "421 Please reconnect ...") has its texts joined after the code; a single line stays as
// it is. "" when the server has not replied.
QString lastReply(const QList<QByteArray>& replies)
{
    qsizetype end = replies.size() - 1;
    while (end >= 0 && replyCode(QString::fromUtf8(replies.at(end))) == 0)
        --end;
    if (end < 0)
        return {};
    const QString last = QString::fromUtf8(replies.at(end)).trimmed();
    const QByteArray opening = replies.at(end).left(3) + '-';
    qsizetype begin = end;
    for (qsizetype i = end - 1; i >= 0 && replyCode(QString::fromUtf8(replies.at(i))) == 0; --i) {
        if (replies.at(i).startsWith(opening))
            begin = i;
    }
    if (begin == end)
        return last;
    QStringList texts;
    for (qsizetype i = begin; i <= end; ++i) {
        QString line = QString::fromUtf8(replies.at(i));
        if (i == begin || i == end || line.startsWith(QString::fromLatin1(opening)))
            line = line.mid(4);
        if (!line.trimmed().isEmpty())
            texts << line.trimmed();
    }
    return last.left(3) + QLatin1Char(' ') + texts.join(QLatin1Char(' '));
}

// The size in a "213 <size>" reply to SIZE, when it is a plain number.
std::optional<qint64> sizeOf213(const QList<QByteArray>& replies)
{
    for (const QByteArray& line : replies) {
        if (!line.startsWith("213 "))
            continue;
        const QByteArray digits = line.mid(4).trimmed();
        bool ok = !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
        const qint64 size = ok ? digits.toLongLong(&ok) : -1;
        return ok ? std::optional<qint64>(size) : std::nullopt;
    }
    return std::nullopt;
}

// A refusal for want of rights (ProFTPD: "550 /x: Operation not permitted"), not for a
// missing file.
bool refusesForRights(const QString& reply)
{
    return reply.contains(QLatin1String("not permitted"), Qt::CaseInsensitive)
        || reply.contains(QLatin1String("permission"), Qt::CaseInsensitive)
        || reply.contains(QLatin1String("denied"), Qt::CaseInsensitive);
}

// A plain FTP server that refuses to go on without TLS says so in words of its own.
bool asksForTls(const QString& reply)
{
    const int code = replyCode(reply);
    return (code == 421 || code == 530 || code == 534)
        && (reply.contains(QLatin1String("TLS"), Qt::CaseInsensitive) || reply.contains(QLatin1String("SSL"), Qt::CaseInsensitive)
            || reply.contains(QLatin1String("encrypt"), Qt::CaseInsensitive));
}

QString encodePath(const QString& path)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
}

} // namespace

CurlFtpControl::CurlFtpControl(QObject* parent) : CurlFtpControl(Options{}, parent) {}

CurlFtpControl::CurlFtpControl(Options options, QObject* parent)
    : FtpControl(parent), m_options(std::move(options))
{
    // libcurl's global set-up, once, before any worker thread uses libcurl: it is not
    // thread-safe in every libcurl version.
    static const CURLcode globalInit = curl_global_init(CURL_GLOBAL_DEFAULT);
    Q_UNUSED(globalInit);
    qRegisterMetaType<std::shared_ptr<zq::CurlTransfer>>();
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("libcurl"));
    m_worker = new CurlWorker;
    m_worker->moveToThread(m_thread);
    // The worker is deleted on its own thread as that thread ends.
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &CurlWorker::ended, this, &CurlFtpControl::onEnded);
    connect(m_worker, &CurlWorker::progressed, this, &CurlFtpControl::onProgressed);
    m_thread->start();
}

CurlFtpControl::~CurlFtpControl()
{
    if (m_running)
        m_running->cancelled = true; // a transfer stuck inside libcurl gives up within a second
    m_running.reset();
    m_thread->quit();
    if (!m_thread->wait(kStopWaitMs)) {
        // libcurl still holds the worker thread (a server not answering QUIT, say). The
        // program is ending: the thread and its worker, which refer to nothing of this
        // control, are left to the end of the process rather than freed under libcurl's feet.
        qWarning("FTP worker did not stop within %lu ms; left behind", kStopWaitMs);
        return;
    }
    delete m_thread;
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
    if (!m_running)
        return;
    // The worker disposes of the transfer: at once when libcurl is idle, else when libcurl's
    // next progress call sees the flag.
    dropProbe();
    m_running->cancelled = true;
    const quint64 id = m_running->id;
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, id] { worker->abandon(id); }, Qt::QueuedConnection);
    m_running.reset();
    finish(CURLE_ABORTED_BY_CALLBACK, QStringLiteral("Operation cancelled"));
}

Outcome CurlFtpControl::execute(const std::optional<FtpSession>& session, const FtpCommand& command)
{
    if (m_running)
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
        if (!m_session || m_session->server != session->server)
            m_pinnedKey.clear(); // the key a probe approved holds for its server only
        login = true;
        m_session = session;
        m_sessionOptions = *sessionOptions(session->server);
        const bool sftp = address->transport == FtpServerAddress::Transport::Sftp;
        m_host = address->host;
        m_port = address->port ? address->port : sftp ? 22 : 21;
        m_hostText = (m_host.contains(QLatin1Char(':')) ? QLatin1Char('[') + m_host + QLatin1Char(']') : m_host)
            + QLatin1Char(':') + QString::number(m_port);
        m_hostIsAddress = isAddressLiteral(address->host);
        m_sftpCwd = QStringLiteral("/~");
    } else if (!m_session) {
        return Outcome::failure(QStringLiteral("No FTP session"));
    }
    if (hasLineBreakOrNul(command.first) || hasLineBreakOrNul(command.second))
        return Outcome::failure(QStringLiteral("Line break in FTP command"));
    m_checkedAgain = false;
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
    QList<QByteArray> quote;
    std::unique_ptr<QFile> upload;
    std::unique_ptr<QSaveFile> download;
    switch (command.kind) {
    case FtpCommand::Kind::ChangeDir:
        if (sftp) {
            // Listing it proves it exists; "pwd" then reports it as an absolute path.
            url = remoteUrl(command.first) + QLatin1Char('/');
            quote << "pwd";
        } else
            quote << "CWD " + command.first.toUtf8();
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
        quote << "PWD";
        break;
    case FtpCommand::Kind::Put:
        upload = std::make_unique<QFile>(command.first);
        if (!upload->open(QIODevice::ReadOnly))
            return Outcome::failure(QStringLiteral("Cannot read local file ") + command.first + QStringLiteral(": ") + upload->errorString());
        url = remoteUrl(command.second);
        m_progress.start(QStringLiteral("uploading %1 to %2").arg(QFileInfo(command.first).fileName(), m_hostText));
        break;
    case FtpCommand::Kind::List:
        url = command.first.isEmpty() ? url : remoteUrl(command.first) + QLatin1Char('/');
        break;
    case FtpCommand::Kind::Get:
        download = std::make_unique<QSaveFile>(command.second);
        if (!download->open(QIODevice::WriteOnly))
            return Outcome::failure(QStringLiteral("Cannot write local file ") + command.second + QStringLiteral(": ") + download->errorString());
        url = remoteUrl(command.first);
        m_progress.start(QStringLiteral("downloading %1 from %2").arg(QFileInfo(command.first).fileName(), m_hostText));
        break;
    }

    m_command = command;
    m_uploadSize = upload ? upload->size() : 0;
    m_checkingSize = false;
    launch(url, quote, !quote.isEmpty() && !sftp, login, std::move(upload), std::move(download));
    emit stateChanged(State::Connecting);
    return Outcome::success();
}

// After the server's final reply to an upload: whether it has the file, and at what size
// (FTP: SIZE; SFTP: a stat), on the same connection.
void CurlFtpControl::startSizeCheck()
{
    m_checkingSize = true;
    launch(remoteUrl(m_command.second), {}, true, false, nullptr, nullptr);
}

void CurlFtpControl::concludeSizeCheck(const CurlTransfer& check)
{
    m_checkingSize = false;
    const QString name = QFileInfo(m_command.first).fileName();
    if (check.result == CURLE_REMOTE_FILE_NOT_FOUND) {
        // A drop box lets its user write files but not look at them: a refusal for want of
        // rights says nothing of the file, and the final reply to the upload stands.
        const QString reply = lastReply(check.replies);
        if (refusesForRights(reply)) {
            finish(0, {});
            return;
        }
        finish(CURLE_UPLOAD_FAILED, QStringLiteral("Server %1 did not keep %2: it has no such file after the upload%3")
                                        .arg(m_hostText, name, reply.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reply)));
        return;
    }
    if (check.result != CURLE_OK) {
        concludeFailure(check);
        return;
    }
    const std::optional<qint64> size = m_sessionOptions.sftp ? std::optional<qint64>(check.remoteSize)
                                                             : sizeOf213(check.replies);
    // None, or -1: the server cannot tell a file's size (an FTP server without SIZE, or
    // one whose answer is not a plain number).
    if (size && *size >= 0 && *size != m_uploadSize) {
        finish(CURLE_UPLOAD_FAILED, QStringLiteral("Server %1 did not keep %2: it reports %3 bytes of the %4 sent")
                                        .arg(m_hostText, name)
                                        .arg(*size)
                                        .arg(m_uploadSize));
        return;
    }
    finish(0, {});
}

void CurlFtpControl::launch(const QString& url, const QList<QByteArray>& quote, bool nobody, bool fresh,
                            std::unique_ptr<QFile> upload, std::unique_ptr<QSaveFile> download)
{
    auto transfer = std::make_shared<CurlTransfer>(++m_lastId);
    // A server's machine opens its receive window in steps of up to 64 KB: at a few kB/s,
    // one step takes longer than the time-out although the server is reading. An upload
    // therefore fails only when it has taken nothing for twice the time-out.
    transfer->stallLimitMs = qint64(m_timeoutSeconds) * 1000 * (upload ? 2 : 1);
    transfer->quote = quote;
    transfer->upload = std::move(upload);
    transfer->download = std::move(download);
    // Copies only: the worker applies them to the handle on its thread.
    transfer->configure = [url = url.toUtf8(), user = m_session->login.toUtf8(), secret = m_session->password.toUtf8(),
                           timeout = long(m_timeoutSeconds), stall = long(transfer->stallLimitMs / 1000), fresh, nobody,
                           isUpload = bool(transfer->upload), uploadSize = m_uploadSize,
                           security = securityOptions()](CURL* easy) {
        curl_easy_setopt(easy, CURLOPT_URL, url.constData());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "ftp,sftp");
        curl_easy_setopt(easy, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, secret.constData());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, timeout);
        // When an upload's last byte has left, the server may still be reading what its own
        // machine took in before it can reply: its replies get as long as a stall.
        curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, stall);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stall);
        curl_easy_setopt(easy, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_NOCWD));
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, fresh ? 1L : 0L);
        security(easy);
        if (nobody)
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        if (isUpload) {
            curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, 256L * 1024); // fewer, larger SFTP writes
            curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, curl_off_t(uploadSize));
        }
    };

    m_code = 0;
    m_info.clear();
    m_response.clear();
    m_responseRead = 0;
    m_movedAtNotice = 0;
    m_sinceNotice.invalidate();
    m_running = transfer;
    startTransfer();
}

// A server named by IP address with [tls] cafile, on Windows. Given CA certificates, libcurl's
// Schannel code (7.88) checks the server itself and compares the host only with the names
// CertGetNameString gives for DNS: the certificate's DNS names (its common name when it has
// none), never its IP address entries. So the probe checks the certificate, IP address entries
// included, and libcurl, its name check off, is pinned to the key the probe approved.
bool CurlFtpControl::needsCertificateProbe() const
{
    return TlsIsSchannel() && m_sessionOptions.requireTls && m_hostIsAddress && !m_options.caFile.isEmpty();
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
            m_running->configure = [describe = std::move(m_running->configure), pin = m_pinnedKey.toLatin1()](CURL* easy) {
                describe(easy);
                curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
                curl_easy_setopt(easy, CURLOPT_PINNEDPUBLICKEY, pin.constData());
            };
        }
    }
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, transfer = m_running] { worker->start(transfer); },
                              Qt::QueuedConnection);
}

void CurlFtpControl::onProbed(const FtpsCertificateProbe::Result& result)
{
    dropProbe();
    if (!m_running)
        return;
    if (!result.pin.isEmpty()) {
        m_pinnedKey = result.pin;
        startTransfer();
        // The probe took its own share of the time-out: the transfer's starts now.
        emit stateChanged(State::Connecting);
        return;
    }
    m_running.reset();
    using Failure = FtpsCertificateProbe::Failure;
    switch (result.failure) {
    case Failure::NotValidNow:
        finish(CURLE_PEER_FAILED_VERIFICATION,
               QStringLiteral("Certificate of %1 has expired or is not valid yet (%2): the server needs a current one")
                   .arg(m_hostText, result.detail));
        return;
    case Failure::OtherName:
        finish(CURLE_PEER_FAILED_VERIFICATION, otherNameText(m_hostText, result.detail));
        return;
    case Failure::Untrusted:
        finish(CURLE_PEER_FAILED_VERIFICATION, untrustedText(m_hostText, result.detail));
        return;
    case Failure::NoTls:
        finish(CURLE_USE_SSL_FAILED, describeFailure(CURLE_USE_SSL_FAILED));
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

std::function<void(CURL*)> CurlFtpControl::securityOptions() const
{
    return [session = m_sessionOptions, options = m_options, knownHosts = QFile::encodeName(knownHostsFile())](CURL* easy) {
        if (session.requireTls) {
            curl_easy_setopt(easy, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
            // TLS 1.2 at most: a TLS 1.3 server sends session tickets on each data connection
            // after its handshake; libcurl never reads them during an upload and closes the
            // connection with them unread, so the kernel resets it, and a server still reading
            // the last bytes (vsftpd under load) loses them and answers 426.
            curl_easy_setopt(easy, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2) | long(CURL_SSLVERSION_MAX_TLSv1_2));
            setTrustedCertificates(easy, options.caFile);
        }
        if (session.sftp) {
            curl_easy_setopt(easy, CURLOPT_SSH_KNOWNHOSTS, knownHosts.constData());
            curl_easy_setopt(easy, CURLOPT_SSH_KEYFUNCTION, &CurlFtpControl::onHostKey);
            if (options.identityFile.isEmpty()) {
                curl_easy_setopt(easy, CURLOPT_SSH_AUTH_TYPES, long(CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD));
            } else {
                curl_easy_setopt(easy, CURLOPT_SSH_AUTH_TYPES, long(CURLSSH_AUTH_PUBLICKEY));
                curl_easy_setopt(easy, CURLOPT_SSH_PRIVATE_KEYFILE, QFile::encodeName(options.identityFile).constData());
            }
        }
    };
}

// [tls] cafile adds to the certificates the system trusts. OpenSSL's libcurl keeps its default
// CURLOPT_CAPATH, the system's hashed certificate directory, beside CURLOPT_CAINFO. Schannel's
// would trust the file alone, so on Windows it gets the file and the Windows root stores
// together; and a revocation list a private CA does not publish is no reason to refuse it.
void CurlFtpControl::setTrustedCertificates(CURL* easy, const QString& caFile)
{
    if (caFile.isEmpty())
        return;
    if (TlsIsSchannel()) {
        curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_REVOKE_BEST_EFFORT));
        QFile file(caFile);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bundle = file.readAll() + "\n" + SystemRootCertificates();
            curl_blob blob{const_cast<char*>(bundle.constData()), size_t(bundle.size()), CURL_BLOB_COPY};
            curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
            return;
        }
        // An unreadable file is left to libcurl, which fails with CURLE_SSL_CACERT_BADFILE.
    }
    curl_easy_setopt(easy, CURLOPT_CAINFO, QFile::encodeName(caFile).constData());
}

QString CurlFtpControl::knownHostsFile() const
{
    return m_options.knownHostsFile.isEmpty() ? QDir::homePath() + QStringLiteral("/.ssh/known_hosts")
                                              : m_options.knownHostsFile;
}

// Runs on the worker thread: what it learns goes to the transfer, not to the control.
int CurlFtpControl::onHostKey(CURL* easy, const curl_khkey*, const curl_khkey* found, curl_khmatch match, void*)
{
    CurlTransfer* transfer = CurlTransfer::of(easy);
    transfer->hostKeyMatch = match;
    transfer->hostKeySeen = describeKey(found);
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

void CurlFtpControl::onEnded(const std::shared_ptr<CurlTransfer>& transfer)
{
    if (transfer != m_running)
        return; // cancelled after its end was reported
    m_running.reset();
    std::copy(std::begin(transfer->errorBuffer), std::end(transfer->errorBuffer), m_errorBuffer);
    m_hostKeyMatch = transfer->hostKeyMatch;
    m_hostKeySeen = transfer->hostKeySeen;
    if (m_checkingSize) {
        concludeSizeCheck(*transfer);
        return;
    }
    if (transfer->result != CURLE_OK) {
        concludeFailure(*transfer);
        return;
    }
    const QList<QByteArray>& replies = transfer->replies;
    if (m_command.kind == FtpCommand::Kind::PrintDir) {
        for (const QByteArray& line : replies) {
            if (line.startsWith("257"))
                m_response = pathOf257(QString::fromUtf8(line));
        }
    } else if (m_command.kind == FtpCommand::Kind::ChangeDir && m_sessionOptions.sftp) {
        m_sftpCwd = sftpResolve(m_command.first);
        for (const QByteArray& line : replies) {
            if (line.startsWith("257"))
                m_sftpCwd = QDir::cleanPath(pathOf257(QString::fromUtf8(line)));
        }
    } else if (transfer->download && !transfer->download->commit()) {
        finish(CURLE_WRITE_ERROR, QStringLiteral("Cannot write local file ") + m_command.second + QStringLiteral(": ")
                                      + transfer->download->errorString());
        return;
    }
    if (transfer->upload) {
        // The server's reply says it has all of the file: the last line says so too.
        if (const std::optional<QString> line = m_progress.complete(m_uploadSize))
            emit progressLine(*line);
        startSizeCheck();
        return;
    }
    finish(0, {});
}

void CurlFtpControl::concludeFailure(const CurlTransfer& transfer)
{
    const CURLcode result = transfer.result;
    if (transfer.stalled) {
        const QString what = m_command.kind == FtpCommand::Kind::Put ? QStringLiteral("took") : QStringLiteral("sent");
        finish(CURLE_OPERATION_TIMEDOUT,
               QStringLiteral("Server %1 %2 no data for %3 s").arg(m_hostText, what).arg(transfer.stallLimitMs / 1000));
        return;
    }
    // A key other than the one approved (a server that renewed its certificate, or another
    // server): the certificate is checked again and the command tried once more, on a new
    // connection; a second mismatch is refused.
    if (result == CURLE_SSL_PINNEDPUBKEYNOTMATCH) {
        m_pinnedKey.clear();
        if (!m_checkedAgain && !m_checkingSize) {
            m_checkedAgain = true;
            const Outcome retried = prepare(m_command, true);
            if (retried.ok())
                return;
            finish(CURLE_SSL_PINNEDPUBKEYNOTMATCH, retried.error());
            return;
        }
    }
    // A server that refused says why, also when the connection broke after its reply (a
    // full disk's 552 before the upload's next bytes meet a closed socket); its text beats
    // the socket's error. A server that answers AUTH TLS with a refusal offers no FTPS,
    // which says more than its reply.
    const QString reply = lastReply(transfer.replies);
    const int serverCode = replyCode(reply);
    if (serverCode >= 400 && result != CURLE_USE_SSL_FAILED) {
        if (asksForTls(reply) && !m_sessionOptions.requireTls && !m_sessionOptions.sftp)
            finish(serverCode, QStringLiteral("%1 (the server wants FTPS: write it as ftps://%2)").arg(reply, m_hostText));
        else
            finish(serverCode, reply);
        return;
    }
    // A data connection that broke after the server accepted the transfer command.
    const bool dataConnectionBroke = (result == CURLE_SEND_ERROR || result == CURLE_RECV_ERROR)
        && (serverCode == 150 || serverCode == 125);
    if (dataConnectionBroke && m_sessionOptions.requireTls) {
        finish(int(result), describeFailure(result) + DataSessionReuseNote());
        return;
    }
    finish(int(result), describeFailure(result));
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
                .arg(m_session->login, m_options.identityFile, SshKeyLimitNote());
        return QStringLiteral("SFTP login as %1 refused: check login and password").arg(m_session->login);
    }
    // libssh2's text when no host-key type is common to both sides: "Failure establishing ssh
    // session: -5, Unable to exchange encryption keys".
    if (m_sessionOptions.sftp && detail.contains(QLatin1String("establishing ssh session")))
        return QStringLiteral("SFTP server %1 shares no key type with this program (%2)%3").arg(m_hostText, detail, SshKeyLimitNote());
    if (result == CURLE_SSL_CACERT_BADFILE)
        return QStringLiteral("Cannot read %1 ([tls] cafile in platform.ini)").arg(m_options.caFile);
    if (result == CURLE_USE_SSL_FAILED)
        return QStringLiteral("Server %1 refused TLS: it offers no FTPS").arg(m_hostText);
    if (result == CURLE_SSL_PINNEDPUBKEYNOTMATCH)
        return QStringLiteral("Certificate of %1 has another key than the one checked at login: refused").arg(m_hostText);
    // libcurl's texts for a certificate of another name: "does not match target host name"
    // (OpenSSL), "failed to match connection hostname" (Schannel).
    if (result == CURLE_PEER_FAILED_VERIFICATION && detail.contains(QLatin1String("match")))
        return otherNameText(m_hostText, detail);
    if (result == CURLE_PEER_FAILED_VERIFICATION)
        return untrustedText(m_hostText, detail);
    return detail;
}

void CurlFtpControl::onProgressed(quint64 id, qint64 sent, qint64 taken, qint64 received, qint64 downloadSize)
{
    if (!m_running || m_running->id != id)
        return;
    std::optional<QString> line;
    // The rate counts from the first bytes, not from the command's start: logging in and
    // opening the data connection are no part of it. Bytes the server's machine has
    // acknowledged may still sit unread in its socket (a slow server's hundreds of kB):
    // only its final reply says it has the whole file, so the closing 100 % line, with the
    // rate over the whole upload, waits for that reply.
    if (m_command.kind == FtpCommand::Kind::Put && taken > 0 && taken < m_uploadSize)
        line = m_progress.update(taken, m_uploadSize);
    else if (m_command.kind == FtpCommand::Kind::Get && received > 0)
        line = m_progress.update(received, downloadSize);
    if (line)
        emit progressLine(*line);
    const curl_off_t moved = sent + received;
    if (moved == m_movedAtNotice || (m_sinceNotice.isValid() && m_sinceNotice.elapsed() < 1000))
        return;
    m_movedAtNotice = moved;
    m_sinceNotice.start();
    emit stateChanged(State::Transferring);
}

void CurlFtpControl::finish(int code, const QString& info)
{
    if (code != 0)
        m_session.reset(); // never another command on a connection that failed one
    m_code = code;
    // A server's text goes to the host, stderr and the check's output: no control
    // character of its own (an escape sequence, a NUL, a line break) gets through.
    m_info = info;
    for (QChar& c : m_info) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char(' ');
    }
    emit stateChanged(code == 0 ? State::Completed : State::Failed);
}

} // namespace zq
