// Runs transfers on the worker thread's event loop.
#include "protocols/ftp/CurlWorker.h"

#include "platform/SocketSendQueue.h"

namespace zq {

CurlWorker::~CurlWorker()
{
    for (auto& [easy, transfer] : m_running) {
        m_loop->remove(easy);
        transfer->close();
    }
    m_running.clear();
    m_loop.reset();
}

void CurlWorker::start(const std::shared_ptr<CurlTransfer>& transfer)
{
    if (transfer->cancelled)
        return; // cancelled before it got here
    if (!m_loop) {
        m_share.reset(curl_share_init());
        curl_share_setopt(m_share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        m_loop = std::make_unique<CurlMultiLoop>();
        connect(m_loop.get(), &CurlMultiLoop::finished, this, &CurlWorker::onFinished);
    }
    transfer->open(m_share.get(), this);
    m_running.emplace(transfer->m_easy, transfer);
    m_loop->add(transfer->m_easy);
}

void CurlWorker::abandon(quint64 id)
{
    for (auto it = m_running.begin(); it != m_running.end(); ++it) {
        if (it->second->id == id) {
            m_loop->remove(it->first);
            it->second->close();
            m_running.erase(it);
            return;
        }
    }
}

// libcurl closes cached connections long after the transfer that opened them has gone, so
// the callback's data is the worker, which outlives every connection.
int CurlWorker::onCloseSocket(void* worker, curl_socket_t fd)
{
    auto* self = static_cast<CurlWorker*>(worker);
    for (auto& [easy, transfer] : self->m_running) {
        if (transfer->hold(fd))
            return 0;
    }
    CloseSocket(qintptr(fd));
    return 0;
}

void CurlWorker::onFinished(CURL* easy, CURLcode result)
{
    auto it = m_running.find(easy);
    if (it == m_running.end())
        return;
    std::shared_ptr<CurlTransfer> transfer = std::move(it->second);
    m_running.erase(it);
    transfer->result = result;
    curl_off_t size = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size) == CURLE_OK)
        transfer->remoteSize = size;
    transfer->close();
    if (!transfer->cancelled)
        emit ended(transfer);
}

} // namespace zq
