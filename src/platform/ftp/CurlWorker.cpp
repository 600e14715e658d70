// Runs transfers on the worker thread's event loop.
#include "platform/ftp/CurlWorker.h"

namespace zq {

CurlWorker::CurlWorker()
{
    // Each easy handle still on the loop is removed from it before the map drops the transfers
    // that own those handles.
    connect(&m_loop, &CurlMultiLoop::finished, this, &CurlWorker::onFinished);
}

CurlWorker::~CurlWorker()
{
    for (auto& [easy, transfer] : m_running)
        m_loop.remove(easy);
    m_running.clear();
}

void CurlWorker::start(std::shared_ptr<CurlTransfer> transfer)
{
    CURL* easy = transfer->easy;
    transfer->worker = this;
    // The map keeps the transfer alive, keyed by its easy handle, until onFinished or abandon
    // erases it.
    m_running.emplace(easy, std::move(transfer));
    m_loop.add(easy);
}

void CurlWorker::abandon(quint64 id)
{
    for (auto it = m_running.begin(); it != m_running.end(); ++it) {
        // Abandoning removes the transfer without emitting ended; an unknown id does nothing.
        if (it->second->id == id) {
            m_loop.remove(it->first);
            m_running.erase(it);
            return;
        }
    }
}

void CurlWorker::onFinished(CURL* easy, CURLcode result)
{
    auto it = m_running.find(easy);
    if (it == m_running.end())
        return;
    // Moved out before the erase so it outlives its entry; a cancelled transfer gets its result
    // but emits nothing.
    std::shared_ptr<CurlTransfer> transfer = std::move(it->second);
    m_running.erase(it);
    transfer->result = result;
    if (!transfer->cancelled)
        emit ended(transfer);
}

} // namespace zq
