// The per-transfer state and libcurl's callbacks, all run on the worker thread.
#include "platform/ftp/CurlTransfer.h"

#include "platform/ftp/CurlWorker.h"

#ifdef __linux__
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#elif defined(_WIN32)
#include <winsock2.h>
#endif

namespace zq {

CurlTransfer::CurlTransfer(quint64 id) : id(id), easy(curl_easy_init())
{
    curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &CurlTransfer::onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &CurlTransfer::onSocketOpened);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlTransfer::onWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &CurlTransfer::onRead);
    curl_easy_setopt(easy, CURLOPT_READDATA, this);
}

CurlTransfer::~CurlTransfer()
{
    curl_easy_cleanup(easy);
    curl_slist_free_all(quote);
    if (download)
        download->cancelWriting(); // a committed file stays; an unfinished one never appears
}

CurlTransfer* CurlTransfer::of(CURL* easy)
{
    char* transfer = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
    return reinterpret_cast<CurlTransfer*>(transfer);
}

qint64 CurlTransfer::unsentBytes() const
{
#ifdef __linux__
    int queued = 0;
    if (dataSocket != CURL_SOCKET_BAD && ::ioctl(dataSocket, SIOCOUTQ, &queued) == 0)
        return queued;
#endif
    return 0;
}

int CurlTransfer::onProgress(void* transfer, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow)
{
    auto* self = static_cast<CurlTransfer*>(transfer);
    if (self->cancelled)
        return 1; // libcurl ends the transfer with CURLE_ABORTED_BY_CALLBACK
    // What the server has taken: what libcurl wrote less what the socket still holds.
    const qint64 taken = qMax<qint64>(0, ulnow - self->unsentBytes());
    if (taken + dlnow != self->movedBefore || !self->sinceMoved.isValid()) {
        self->movedBefore = taken + dlnow;
        self->sinceMoved.start();
    } else if (self->movedBefore > 0 && self->stallLimitMs > 0 && self->sinceMoved.elapsed() >= self->stallLimitMs) {
        self->stalled = true;
        return 1;
    }
    const bool allMoved = (ultotal > 0 && ulnow == ultotal) || (dltotal > 0 && dlnow == dltotal);
    if (self->worker && (allMoved || !self->sinceProgress.isValid() || self->sinceProgress.elapsed() >= kProgressIntervalMs)) {
        self->sinceProgress.start();
        curl_off_t size = -1;
        curl_easy_getinfo(self->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
        emit self->worker->progressed(self->id, ulnow, taken, dlnow, size);
    }
    return 0;
}

int CurlTransfer::onSocketOpened(void* transfer, curl_socket_t fd, curlsocktype)
{
    auto* self = static_cast<CurlTransfer*>(transfer);
    // The socket opened last during a transfer carries its data.
    self->dataSocket = fd;
    // A small send buffer: the upload is not handed to the kernel in one go, so it stays in
    // libcurl's transfer phase (where a server that stops taking data is caught by the
    // low-speed bound) while the server drains it, and the wait for the server's final
    // reply only covers the little still on its way.
    int size = kSendBufferBytes;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size), sizeof size);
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
