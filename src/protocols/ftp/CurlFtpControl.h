// The transfer control over libcurl: each command is one libcurl transfer (CurlTransfer) run
// by a CurlWorker on a thread of its own, because libcurl blocks in places (the wait for an
// FTP server's final reply after an upload); the control's thread only describes a transfer,
// hands it over, and takes its outcome back when the worker reports the end. It never touches
// a libcurl handle. libcurl's connection cache keeps the logged-in connection between the
// commands of one session; each session logs in on a new connection.
#pragma once

#include "base/TransferProgress.h"
#include "protocols/ftp/CurlTransfer.h"
#include "protocols/ftp/CurlWorker.h"
#include "protocols/ftp/FtpControl.h"
#include "protocols/ftp/FtpsCertificateProbe.h"
#include "protocols/ftp/FtpServerAddress.h"

#include <QElapsedTimer>
#include <QThread>
#include <curl/curl.h>
#include <functional>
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
    bool stillExecuting() const override { return m_running != nullptr; }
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
    // Describes one libcurl transfer and hands it to the worker; fresh: on a new connection.
    void launch(const QString& url, const QList<QByteArray>& quote, bool nobody, bool fresh,
                std::unique_ptr<QFile> upload, std::unique_ptr<QSaveFile> download);
    void startSizeCheck();
    void concludeSizeCheck(const CurlTransfer& check);
    void concludeFailure(const CurlTransfer& transfer);
    void onEnded(const std::shared_ptr<CurlTransfer>& transfer);
    void onProgressed(quint64 id, qint64 sent, qint64 taken, qint64 received, qint64 downloadSize);
    void finish(int code, const QString& info);
    QString remoteUrl(const QString& remotePath) const;
    QString sftpResolve(const QString& path) const;
    // The options of the session's transport, applied to the handle on the worker thread.
    std::function<void(CURL*)> securityOptions() const;
    static void setTrustedCertificates(CURL* easy, const QString& caFile);
    // Hands the described transfer to the worker, after the certificate probe where one is due.
    void startTransfer();
    bool needsCertificateProbe() const;
    void onProbed(const FtpsCertificateProbe::Result& result);
    void dropProbe();
    QString describeFailure(CURLcode result) const;
    QString knownHostsFile() const;
    static int onHostKey(CURL* easy, const curl_khkey* known, const curl_khkey* found, curl_khmatch match, void* control);

    // How long the end of the control waits for a transfer stuck inside libcurl to give up.
    static constexpr unsigned long kStopWaitMs = 2000;

    Options m_options;
    QThread* m_thread = nullptr;
    CurlWorker* m_worker = nullptr; // lives on m_thread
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
    bool m_checkedAgain = false; // the command met another key and was given a new probe
    // SFTP has no server-side current directory; it is kept here. "/~" until the server
    // has reported the login directory.
    QString m_sftpCwd;

    // The running command: the transfer belongs to the worker until it reports the end;
    // this thread only reads its id and may set its cancelled flag.
    std::shared_ptr<CurlTransfer> m_running;
    quint64 m_lastId = 0;
    FtpCommand m_command;
    bool m_checkingSize = false; // the running transfer asks for the size of the file just uploaded
    qint64 m_uploadSize = 0;
    QElapsedTimer m_sinceNotice;
    curl_off_t m_movedAtNotice = 0;
    TransferProgress m_progress;

    // What the last ended transfer left for describing its failure.
    char m_errorBuffer[CURL_ERROR_SIZE] = {};
    curl_khmatch m_hostKeyMatch = CURLKHMATCH_OK;
    QString m_hostKeySeen; // "ssh-ed25519 SHA256:..." of the key the server showed

    // The outcome of the last command.
    QString m_response;
    int m_responseRead = 0;
    int m_code = 0;
    QString m_info;
};

} // namespace zq
