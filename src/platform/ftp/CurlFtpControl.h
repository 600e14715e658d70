// The transfer control over libcurl: each command is one libcurl transfer run by
// CurlMultiLoop on the event loop; libcurl's connection cache keeps the logged-in
// connection between the commands of one session, and a share handle keeps its TLS
// session, so that FTPS data connections resume the control connection's session (vsftpd
// demands that by default).
#pragma once

#include "platform/TransferProgress.h"
#include "platform/ftp/CurlMultiLoop.h"
#include "platform/ftp/FtpControl.h"
#include "platform/ftp/FtpServerAddress.h"
#include "platform/ftp/FtpsCertificateProbe.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>
#include <curl/curl.h>
#include <memory>

namespace zq {

class CurlFtpControl : public FtpControl {
    Q_OBJECT
public:
    struct Options {
        QString caFile;         // PEM certificates trusted for FTPS besides the system's
        QString knownHostsFile; // SFTP host keys; empty: ~/.ssh/known_hosts
        QString identityFile;   // SFTP private key; empty: log in with the password
    };

    explicit CurlFtpControl(QObject* parent = nullptr);
    CurlFtpControl(Options options, QObject* parent = nullptr);
    ~CurlFtpControl() override;

    void cancel() override;
    void setRequestTimeout(int seconds) override;
    Outcome execute(const std::optional<FtpSession>& session, const FtpCommand& command) override;
    bool stillExecuting() const override { return m_easy != nullptr; }
    QString getChunk(int maxChars) override;
    int responseCode() const override { return m_code; }
    QString responseInfo() const override { return m_info; }

    // The libcurl options of a session: the URL base, TLS demand and credentials. Exposed
    // so the mapping from server text to transport can be checked without a server.
    struct SessionOptions {
        QString baseUrl;  // "ftp://host:port"
        bool requireTls = false;
        bool sftp = false;
    };
    static std::optional<SessionOptions> sessionOptions(const QString& server);

private:
    Outcome prepare(const FtpCommand& command, bool login);
    void onFinished(CURL* easy, CURLcode result);
    void onActed();
    // Feeds the progress lines of a running upload or download.
    void reportProgress(curl_off_t up, curl_off_t down);
    void finish(int code, const QString& info);
    void releaseTransfer();
    QString remoteUrl(const QString& remotePath) const;
    QString sftpResolve(const QString& path) const;
    void setSecurityOptions();
    void setTrustedCertificates();
    // Hands the prepared transfer to libcurl, after the certificate probe where one is due.
    void startTransfer();
    bool needsCertificateProbe() const;
    void onProbed(const FtpsCertificateProbe::Result& result);
    void dropProbe();
    static QString rsaLimitNote();
    QString describeFailure(CURLcode result) const;
    QString knownHostsFile() const;
    static int onHostKey(CURL* easy, const curl_khkey* known, const curl_khkey* found, curl_khmatch match, void* control);
    static int onSocketOpened(void* control, curl_socket_t fd, curlsocktype purpose);
    static size_t onHeader(char* data, size_t size, size_t count, void* control);
    static size_t onRead(char* data, size_t size, size_t count, void* control);
    static size_t onWrite(char* data, size_t size, size_t count, void* control);

    struct ShareCleanup {
        void operator()(CURLSH* share) const { curl_share_cleanup(share); }
    };

    static constexpr int kSendBufferBytes = 32 * 1024;

    Options m_options;
    std::unique_ptr<CURLSH, ShareCleanup> m_share; // outlives every easy handle and the loop
    CurlMultiLoop m_loop;
    int m_timeoutSeconds = 60;

    std::optional<FtpSession> m_session;
    SessionOptions m_sessionOptions;
    QString m_hostText; // "host:port" of the session, for messages
    QString m_host;
    int m_port = 0;
    bool m_hostIsAddress = false; // the session's host is an IP address
    // The public key the certificate probe approved for this session ("sha256//..."), which
    // libcurl is pinned to; empty until a probe approved one.
    QString m_pinnedKey;
    FtpsCertificateProbe* m_probe = nullptr; // the running probe
    // SFTP has no server-side current directory; it is kept here. "/~" until the server
    // has reported the login directory.
    QString m_sftpCwd;

    // The running command.
    CURL* m_easy = nullptr;
    FtpCommand m_command;
    curl_slist* m_quote = nullptr;
    std::unique_ptr<QFile> m_upload;
    std::unique_ptr<QSaveFile> m_download;
    QList<QByteArray> m_replies; // the server's reply lines
    char m_errorBuffer[CURL_ERROR_SIZE] = {};
    curl_khmatch m_hostKeyMatch = CURLKHMATCH_OK;
    QString m_hostKeySeen; // "ssh-ed25519 SHA256:..." of the key the server showed
    curl_socket_t m_dataSocket = CURL_SOCKET_BAD;
    QElapsedTimer m_sinceNotice;
    curl_off_t m_movedAtNotice = 0;
    TransferProgress m_progress;

    // The outcome of the last command.
    QString m_response;
    int m_responseRead = 0;
    int m_code = 0;
    QString m_info;
};

} // namespace zq
