// Drives libcurl transfers from the Qt event loop: libcurl's multi interface tells which
// sockets to watch (QSocketNotifier) and when to call it back (a single-shot QTimer), and
// curl_multi_socket_action runs only when one of those fires, or after a quiet second, as
// libcurl's own loop does (see wakeQuiet). It works on the thread that made it; CurlWorker
// makes it on a worker thread of its own.
#pragma once

#include <QObject>
#include <QTimer>
#include <curl/curl.h>
#include <unordered_map>
#include <unordered_set>

class QSocketNotifier;

namespace zq {

class CurlMultiLoop : public QObject {
    Q_OBJECT
public:
    explicit CurlMultiLoop(QObject* parent = nullptr);
    ~CurlMultiLoop() override;

    // Starts an easy handle; finished() reports its end. The caller keeps ownership.
    void add(CURL* easy);
    // Stops an easy handle that has not finished; finished() is not emitted for it.
    void remove(CURL* easy);

signals:
    // An easy handle ended (it has already been taken out of the multi handle).
    void finished(CURL* easy, CURLcode result);

private:
    struct Watch {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };
    static int socketCallback(CURL* easy, curl_socket_t fd, int what, void* loop, void* socketData);
    static int timerCallback(CURLM* multi, long timeoutMs, void* loop);
    void watch(curl_socket_t fd, int what);
    void unwatch(curl_socket_t fd);
    void act(curl_socket_t fd, int events);
    void reportFinished();
    void wakeStalled();
    void wakeQuiet();
    void wake();

    static constexpr int kQuietMs = 1000;

    CURLM* m_multi = nullptr;
    QTimer m_timer;
    QTimer m_quiet; // a second without any call into libcurl while transfers run
    std::unordered_map<curl_socket_t, Watch> m_watches;
    std::unordered_set<CURL*> m_running;
    int m_wakeups = 0;
};

} // namespace zq
