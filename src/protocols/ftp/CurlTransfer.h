// One command's libcurl transfer and everything libcurl's callbacks touch while it runs.
// The control fills in the plain part (what to do, the files, the options to apply) on its
// own thread and hands it to the CurlWorker; libcurl's handle is made, used and freed on
// the worker thread only (open() to close()). The control reads the outcome once the
// worker has reported the end, after close(). The one thing the control may touch at any
// time is `cancelled`: the transfer then stops at libcurl's next progress call (about once
// a second even while libcurl waits for a server reply) and the worker disposes of it.
#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QSaveFile>
#include <atomic>
#include <curl/curl.h>
#include <functional>
#include <memory>

namespace zq {

class CurlWorker;

struct CurlTransfer {
    explicit CurlTransfer(quint64 id) : id(id) {}
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    static CurlTransfer* of(CURL* easy);

    // Worker thread: a new easy handle with the callbacks below wired to this transfer, the
    // share handle, the quote commands and then `configure`.
    void open(CURLSH* share, CurlWorker* runner);
    // Worker thread: frees the handle; the outcome fields stay.
    void close();

    // Set by the control before the hand-over.
    const quint64 id;
    std::atomic_bool cancelled = false;
    std::function<void(CURL*)> configure; // the command's options; holds copies, no pointers
    QList<QByteArray> quote;              // commands sent before the transfer
    std::unique_ptr<QFile> upload;
    std::unique_ptr<QSaveFile> download; // never committed here: the control commits it
    // Once bytes move, a stretch of this long in which the server takes none of the upload
    // (or sends none of the download) ends the transfer; libcurl's own low-speed check
    // averages over several seconds and so fires late. 0: no such bound.
    qint64 stallLimitMs = 0;

    // The outcome, written on the worker thread.
    CURLcode result = CURLE_OK;
    bool stalled = false;        // the transfer ended for the reason above
    QList<QByteArray> replies;   // the server's reply lines
    qint64 remoteSize = -1;      // the size the server reported for the file (-1: none)
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_khmatch hostKeyMatch = CURLKHMATCH_OK;
    QString hostKeySeen; // "ssh-ed25519 SHA256:..." of the key the server showed

    // Bytes written to the data socket that the peer has not taken yet (Linux); 0 where the
    // system does not tell.
    qint64 unsentBytes() const;
    // Worker thread: libcurl is done with fd. The data socket of an upload is kept open, its
    // sending side ended, until the transfer closes: after its last byte is written, libcurl
    // closes it and waits for the server's final reply, and the bytes still on their way
    // are then counted as the server takes them. True when fd is that socket.
    bool hold(curl_socket_t fd);

    static constexpr qint64 kProgressIntervalMs = 250;

private:
    static int onProgress(void* transfer, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow);
    static int onSocketOpened(void* transfer, curl_socket_t fd, curlsocktype purpose);
    static size_t onHeader(char* data, size_t size, size_t count, void* transfer);
    static size_t onRead(char* data, size_t size, size_t count, void* transfer);
    static size_t onWrite(char* data, size_t size, size_t count, void* transfer);

    // Worker thread only, from open() to close().
    CURL* m_easy = nullptr;
    curl_slist* m_quoteList = nullptr;
    CurlWorker* m_runner = nullptr;
    curl_socket_t m_dataSocket = CURL_SOCKET_BAD;
    bool m_dataSocketHeld = false; // libcurl has let go of it; close() closes it
    QElapsedTimer m_sinceProgress;
    QElapsedTimer m_sinceMoved; // since the bytes moved last changed
    qint64 m_movedBefore = 0;

    friend class CurlWorker;
};

} // namespace zq
