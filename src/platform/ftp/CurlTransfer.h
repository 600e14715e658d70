// One command's libcurl transfer and everything libcurl's callbacks touch while it runs.
// The control prepares it on its own thread and hands it to the CurlWorker; from then on it
// belongs to the worker thread until the worker reports its end. The one exception is
// `cancelled`, which the control may set at any time: the transfer then stops at libcurl's
// next progress call (about once a second even while libcurl waits for a server reply) and
// the worker disposes of it.
#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QSaveFile>
#include <atomic>
#include <curl/curl.h>
#include <memory>

namespace zq {

class CurlWorker;

struct CurlTransfer {
    // A new easy handle with the callbacks below wired to this transfer.
    explicit CurlTransfer(quint64 id);
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    static CurlTransfer* of(CURL* easy);

    const quint64 id;
    CURL* const easy;
    std::atomic_bool cancelled = false;

    curl_slist* quote = nullptr;
    std::unique_ptr<QFile> upload;
    std::unique_ptr<QSaveFile> download; // never committed here: the control commits it
    QList<QByteArray> replies;           // the server's reply lines
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_khmatch hostKeyMatch = CURLKHMATCH_OK;
    QString hostKeySeen; // "ssh-ed25519 SHA256:..." of the key the server showed
    curl_socket_t dataSocket = CURL_SOCKET_BAD;
    CURLcode result = CURLE_OK;
    // Once bytes move, a stretch of this long in which the server takes none ends the
    // transfer (libcurl's own low-speed check averages over several seconds and so fires
    // late). 0: no such bound.
    qint64 stallLimitMs = 0;
    bool stalled = false; // the transfer ended for that reason

    // Set by the worker that runs it.
    CurlWorker* worker = nullptr;
    QElapsedTimer sinceProgress;
    QElapsedTimer sinceMoved; // since the bytes the server took last changed
    qint64 movedBefore = 0;

    // Bytes written to the data socket that the peer has not taken yet (Linux); 0 where the
    // system does not tell.
    qint64 unsentBytes() const;

    static constexpr int kSendBufferBytes = 32 * 1024;
    static constexpr qint64 kProgressIntervalMs = 250;

private:
    static int onProgress(void* transfer, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow);
    static int onSocketOpened(void* transfer, curl_socket_t fd, curlsocktype purpose);
    static size_t onHeader(char* data, size_t size, size_t count, void* transfer);
    static size_t onRead(char* data, size_t size, size_t count, void* transfer);
    static size_t onWrite(char* data, size_t size, size_t count, void* transfer);
};

} // namespace zq
