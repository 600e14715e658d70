// The thread side of CurlFtpControl: lives on a worker thread of its own and runs the
// transfers there on a CurlMultiLoop, so that libcurl's blocking stretches (the FTP "done"
// phase waits for the server's final reply inside libcurl) never hold up the control's
// thread. Every libcurl handle (multi, share, easy) is made, used and freed on this thread.
// It owns each transfer from start() until it reports the end with ended(); a transfer
// cancelled meanwhile is disposed of here and never reported.
#pragma once

#include "protocols/ftp/CurlMultiLoop.h"
#include "protocols/ftp/CurlTransfer.h"

#include <QObject>
#include <memory>
#include <unordered_map>

namespace zq {

class CurlWorker : public QObject {
    Q_OBJECT
public:
    CurlWorker() = default;
    ~CurlWorker() override;

    // Both run on the worker thread (the control queues them).
    void start(const std::shared_ptr<CurlTransfer>& transfer);
    // Stops a cancelled transfer now, when libcurl is not busy with it.
    void abandon(quint64 id);
    // libcurl's close of a socket, for every handle of this worker: see CurlTransfer::hold.
    static int onCloseSocket(void* worker, curl_socket_t fd);

signals:
    // A transfer ended (not cancelled) and its handle is freed; the receiver reads its outcome.
    void ended(std::shared_ptr<zq::CurlTransfer> transfer);
    // Bytes of a running transfer: written to the socket (sent), taken by the server
    // (taken), received, and the size of a download (-1 while unknown).
    void progressed(quint64 id, qint64 sent, qint64 taken, qint64 received, qint64 downloadSize);

private:
    void onFinished(CURL* easy, CURLcode result);

    struct ShareCleanup {
        void operator()(CURLSH* share) const { curl_share_cleanup(share); }
    };

    // Made on first use, so on this thread. The share handle keeps the TLS session, so that
    // FTPS data connections resume the control connection's (vsftpd demands that); only this
    // thread's transfers use it, one after the other, so it needs no lock. Declared first:
    // it outlives the loop, whose end may still close cached connections.
    std::unique_ptr<CURLSH, ShareCleanup> m_share;
    std::unique_ptr<CurlMultiLoop> m_loop;
    std::unordered_map<CURL*, std::shared_ptr<CurlTransfer>> m_running;
};

} // namespace zq
