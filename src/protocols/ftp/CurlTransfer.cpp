// The per-transfer state and libcurl's callbacks, all run on the worker thread.
#include "protocols/ftp/CurlTransfer.h"

#include "platform/SocketSendQueue.h"
#include "protocols/ftp/CurlWorker.h"

namespace zq {

CurlTransfer::~CurlTransfer()
{
    // The worker closes every transfer it opened before it lets go of it, so no libcurl
    // handle is ever freed here, on whatever thread drops the last reference.
    Q_ASSERT(!m_easy);
    if (download)
        download->cancelWriting(); // a committed file stays; an unfinished one never appears
}

void CurlTransfer::open(CURLSH* share, CurlWorker* runner)
{
    m_runner = runner;
    m_easy = curl_easy_init();
    curl_easy_setopt(m_easy, CURLOPT_PRIVATE, this);
    curl_easy_setopt(m_easy, CURLOPT_SHARE, share);
    curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(m_easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(m_easy, CURLOPT_XFERINFOFUNCTION, &CurlTransfer::onProgress);
    curl_easy_setopt(m_easy, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(m_easy, CURLOPT_SOCKOPTFUNCTION, &CurlTransfer::onSocketOpened);
    curl_easy_setopt(m_easy, CURLOPT_SOCKOPTDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlWorker::onCloseSocket);
    curl_easy_setopt(m_easy, CURLOPT_CLOSESOCKETDATA, runner);
    curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader);
    curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &CurlTransfer::onWrite);
    curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_READFUNCTION, &CurlTransfer::onRead);
    curl_easy_setopt(m_easy, CURLOPT_READDATA, this);
    for (const QByteArray& command : std::as_const(quote))
        m_quoteList = curl_slist_append(m_quoteList, command.constData());
    if (m_quoteList)
        curl_easy_setopt(m_easy, CURLOPT_QUOTE, m_quoteList);
    if (configure)
        configure(m_easy);
}

void CurlTransfer::close()
{
    if (m_easy)
        curl_easy_cleanup(m_easy);
    m_easy = nullptr;
    curl_slist_free_all(m_quoteList);
    m_quoteList = nullptr;
    m_runner = nullptr;
    if (m_dataSocketHeld)
        CloseSocket(qintptr(m_dataSocket));
    m_dataSocketHeld = false;
    m_dataSocket = CURL_SOCKET_BAD;
}

bool CurlTransfer::hold(curl_socket_t fd)
{
    if (!upload || fd != m_dataSocket || m_dataSocketHeld)
        return false;
    EndSending(qintptr(fd));
    m_dataSocketHeld = true;
    return true;
}

CurlTransfer* CurlTransfer::of(CURL* easy)
{
    char* transfer = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
    return reinterpret_cast<CurlTransfer*>(transfer);
}

qint64 CurlTransfer::unsentBytes() const
{
    return m_dataSocket != CURL_SOCKET_BAD ? UnsentBytes(qintptr(m_dataSocket)) : 0;
}

int CurlTransfer::onProgress(void* transfer, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow)
{
    auto* self = static_cast<CurlTransfer*>(transfer);
    if (self->cancelled)
        return 1; // libcurl ends the transfer with CURLE_ABORTED_BY_CALLBACK
    // What the server has taken: what libcurl wrote less what the socket still holds.
    const qint64 taken = qMax<qint64>(0, ulnow - self->unsentBytes());
    const qint64 moved = taken + dlnow;
    // Once the server has taken the whole upload, what is left is its final reply, which
    // libcurl's response time-out bounds.
    const bool allTaken = ultotal > 0 && taken >= ultotal;
    if (moved != self->m_movedBefore || !self->m_sinceMoved.isValid() || allTaken) {
        self->m_movedBefore = moved;
        self->m_sinceMoved.start();
    } else if (moved > 0 && self->stallLimitMs > 0 && self->m_sinceMoved.elapsed() >= self->stallLimitMs) {
        self->stalled = true;
        return 1;
    }
    if (!self->m_sinceProgress.isValid() || self->m_sinceProgress.elapsed() >= kProgressIntervalMs) {
        self->m_sinceProgress.start();
        emit self->m_runner->progressed(self->id, ulnow, taken, dlnow, dltotal > 0 ? qint64(dltotal) : -1);
    }
    return 0;
}

int CurlTransfer::onSocketOpened(void* transfer, curl_socket_t fd, curlsocktype)
{
    auto* self = static_cast<CurlTransfer*>(transfer);
    // The socket opened last during a transfer carries its data.
    self->m_dataSocket = fd;
    PrepareUploadSocket(qintptr(fd));
    return CURL_SOCKOPT_OK;
}

size_t CurlTransfer::onHeader(char* data, size_t size, size_t count, void* transfer)
{
    auto* self = static_cast<CurlTransfer*>(transfer);
    QByteArray line(data, qsizetype(size * count));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    self->replies.append(line);
    return size * count;
}

size_t CurlTransfer::onRead(char* data, size_t size, size_t count, void* transfer)
{
    auto* self = static_cast<CurlTransfer*>(transfer);
    if (!self->upload)
        return CURL_READFUNC_ABORT;
    const qint64 n = self->upload->read(data, qint64(size * count));
    return n < 0 ? CURL_READFUNC_ABORT : size_t(n);
}

size_t CurlTransfer::onWrite(char* data, size_t size, size_t count, void* transfer)
{
    auto* self = static_cast<CurlTransfer*>(transfer);
    if (!self->download)
        return size * count; // a directory listing that only proves the directory exists
    return self->download->write(data, qint64(size * count)) == qint64(size * count) ? size * count : 0;
}

} // namespace zq
