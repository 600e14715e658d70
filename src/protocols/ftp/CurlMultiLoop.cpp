// The libcurl multi handle wired to QSocketNotifier and QTimer.
#include "protocols/ftp/CurlMultiLoop.h"

#include <QSocketNotifier>

namespace zq {

CurlMultiLoop::CurlMultiLoop(QObject* parent) : QObject(parent)
{
    m_multi = curl_multi_init();
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlMultiLoop::socketCallback);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlMultiLoop::timerCallback);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    // One session at a time: only the newest idle connection is kept, so a later command
    // can never land on an older connection whose server-side directory differs.
    curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, 1L);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(kQuietMs);
    connect(&m_quiet, &QTimer::timeout, this, &CurlMultiLoop::wakeQuiet);
}

CurlMultiLoop::~CurlMultiLoop()
{
    curl_multi_cleanup(m_multi); // closes cached connections; may still call socketCallback
    for (auto& [fd, w] : m_watches) {
        delete w.read;
        delete w.write;
    }
}

void CurlMultiLoop::add(CURL* easy)
{
    m_running.insert(easy);
    curl_multi_add_handle(m_multi, easy); // schedules a timer callback that starts it
    m_quiet.start();
}

void CurlMultiLoop::remove(CURL* easy)
{
    m_running.erase(easy);
    curl_multi_remove_handle(m_multi, easy);
}

int CurlMultiLoop::socketCallback(CURL*, curl_socket_t fd, int what, void* loop, void*)
{
    auto* self = static_cast<CurlMultiLoop*>(loop);
    if (what == CURL_POLL_REMOVE)
        self->unwatch(fd);
    else
        self->watch(fd, what);
    return 0;
}

int CurlMultiLoop::timerCallback(CURLM*, long timeoutMs, void* loop)
{
    auto* self = static_cast<CurlMultiLoop*>(loop);
    // libcurl must not be re-entered from its own callback: even a 0 ms expiry goes
    // through the event loop.
    if (timeoutMs < 0)
        self->m_timer.stop();
    else
        self->m_timer.start(int(qMin<long>(timeoutMs, 24L * 3600 * 1000)));
    return 0;
}

void CurlMultiLoop::watch(curl_socket_t fd, int what)
{
    Watch& w = m_watches[fd];
    if (!w.read) {
        w.read = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read);
        w.write = new QSocketNotifier(qintptr(fd), QSocketNotifier::Write);
        connect(w.read, &QSocketNotifier::activated, this, [this, fd] { act(fd, CURL_CSELECT_IN); });
        connect(w.write, &QSocketNotifier::activated, this, [this, fd] { act(fd, CURL_CSELECT_OUT); });
    }
    w.read->setEnabled(what == CURL_POLL_IN || what == CURL_POLL_INOUT);
    w.write->setEnabled(what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
}

void CurlMultiLoop::unwatch(curl_socket_t fd)
{
    auto it = m_watches.find(fd);
    if (it == m_watches.end())
        return;
    // The notifier may be the one whose signal is being delivered right now.
    for (QSocketNotifier* n : {it->second.read, it->second.write}) {
        n->setEnabled(false);
        n->disconnect(this);
        n->deleteLater();
    }
    m_watches.erase(it);
}

void CurlMultiLoop::act(curl_socket_t fd, int events)
{
    int running = 0;
    curl_multi_socket_action(m_multi, fd, events, &running);
    reportFinished();
    if (m_running.empty())
        m_quiet.stop();
    else
        m_quiet.start();
    wakeStalled();
}

// libcurl does not always ask to watch every socket it waits on. Seen with libcurl 7.88 and
// ProFTPD over FTPS: while the TLS handshake of a download's data connection waits (the
// server answers it only after RETR), libcurl watches the data socket alone, so the reply
// to SIZE on the control connection sits unread, RETR is never sent, and after the connect
// time-out libcurl falls back to PASV and reads that stale reply as PASV's: the session is
// then a reply behind for good. libcurl's own loop never waits more than a second before it
// runs its transfers again; so neither does this one.
void CurlMultiLoop::wakeQuiet()
{
    if (m_running.empty())
        return;
    wake();
    act(CURL_SOCKET_TIMEOUT, 0);
}

void CurlMultiLoop::wakeStalled()
{
    // Workaround (seen with libcurl 7.88): after the reply to EPSV/PASV on a reused FTP
    // connection, libcurl can leave the transfer waiting to open its data connection with
    // no socket to watch and only its long time-out due, so nothing wakes it in time.
    // It is woken at once instead of after a quiet second. Bounded, so a
    // transfer that really waits only for a timer is not woken over and over.
    if (!m_watches.empty() || m_running.empty()) {
        m_wakeups = 0;
        return;
    }
    if (m_wakeups >= 3)
        return;
    ++m_wakeups;
    wake();
}

// Pausing and resuming a transfer makes libcurl run it at its next call.
void CurlMultiLoop::wake()
{
    for (CURL* easy : m_running) {
        curl_easy_pause(easy, CURLPAUSE_ALL);
        curl_easy_pause(easy, CURLPAUSE_CONT);
    }
}

void CurlMultiLoop::reportFinished()
{
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m_multi, &queued)) {
        if (msg->msg != CURLMSG_DONE)
            continue;
        CURL* easy = msg->easy_handle;
        const CURLcode result = msg->data.result;
        curl_multi_remove_handle(m_multi, easy);
        m_running.erase(easy);
        emit finished(easy, result);
    }
}

} // namespace zq
