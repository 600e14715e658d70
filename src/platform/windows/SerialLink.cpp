// The serial link on Windows: a COM port driven by a thread of its own. The thread keeps one
// read pending at all times (it waits for the first byte and completes 10 ms after the last
// byte of a burst: read interval time-out, no total time-out) and sends what write() queued;
// the event loop hears of received bytes and of a lost port through queued calls. The port is
// opened for overlapped I/O: Windows runs the calls on a handle without it one at a time, so
// a read waiting for the host would hold every reply back until the host sent something.
#include "platform/SerialLink.h"

#include "platform/PlatformError.h"
#include "platform/windows/HeldPortEvent.h"

#include <QMutex>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include <windows.h>

namespace zq {

namespace {

struct HandleCloser {
    void operator()(HANDLE h) const { CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

Handle newEvent()
{
    return Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

BYTE toParity(char p)
{
    switch (p) {
    case 'e': return EVENPARITY;
    case 'o': return ODDPARITY;
    case 'm': return MARKPARITY;
    case 's': return SPACEPARITY;
    default: return NOPARITY;
    }
}

class ComLink final : public SerialLink {
public:
    ComLink(const QString& name, const LineSettings& s) : m_name(name)
    {
        // COM10 and above open only by their device path; \\.\ works for every port.
        const QString path = name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive)
            ? QStringLiteral("\\\\.\\") + name
            : name;
        const HANDLE port = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_READ | GENERIC_WRITE,
                                        0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (port == INVALID_HANDLE_VALUE)
            throw PlatformError(QStringLiteral("Cannot open %1: %2").arg(name, qt_error_string()).toStdString());
        m_port.reset(port);
        if (!configure(s))
            throw PlatformError(QStringLiteral("Cannot configure %1: %2").arg(name, qt_error_string()).toStdString());
        m_wake = newEvent();
        markHeld();
        m_thread = std::thread([this] { run(); });
    }

    // Replies already queued still leave (for at most StopBoundMs), then the thread ends.
    ~ComLink() override
    {
        m_stop = true;
        SetEvent(m_wake.get());
        m_thread.join();
    }

    QString device() const override { return m_name; }

    QByteArray read(qsizetype max) override
    {
        const QMutexLocker lock(&m_mutex);
        const QByteArray out = m_in.left(max);
        m_in.remove(0, out.size());
        return out;
    }

    void write(const QByteArray& data) override
    {
        {
            const QMutexLocker lock(&m_mutex);
            m_out += data;
        }
        SetEvent(m_wake.get());
    }

private:
    // The event that shows other processes that this one holds the port (HeldPortEvent.h).
    void markHeld()
    {
        const qint64 pid = qint64(GetCurrentProcessId());
        for (const bool global : {true, false}) {
            const QString name = heldPortEventName(pid, m_name, global);
            m_held.reset(CreateEventW(nullptr, TRUE, FALSE, reinterpret_cast<const wchar_t*>(name.utf16())));
            if (m_held)
                return;
        }
    }

    bool configure(const LineSettings& s)
    {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(m_port.get(), &dcb))
            return false;
        dcb.BaudRate = DWORD(s.baud);
        dcb.ByteSize = BYTE(s.dataBits);
        dcb.Parity = toParity(s.parity);
        dcb.StopBits = s.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = dcb.Parity != NOPARITY;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fNull = FALSE;
        dcb.fAbortOnError = FALSE;
        // A read waits for its first byte and ends 10 ms after the last; writes have no limit.
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = 10;
        return SetCommState(m_port.get(), &dcb) && SetCommTimeouts(m_port.get(), &timeouts);
    }

    // The port's thread: one read always pending, one write whenever there is output. Asked
    // to stop, it reads no more and ends once the output has left, or when StopBoundMs pass.
    void run()
    {
        const Handle readDone = newEvent();
        const Handle writeDone = newEvent();
        OVERLAPPED readOp{};
        readOp.hEvent = readDone.get();
        OVERLAPPED writeOp{};
        writeOp.hEvent = writeDone.get();
        char buffer[4096];
        QByteArray sending;
        bool reading = false;
        bool writing = false;
        ULONGLONG stopBy = 0;
        QString failure;
        while (failure.isEmpty()) {
            if (!writing) {
                const QMutexLocker lock(&m_mutex);
                sending += m_out;
                m_out.clear();
            }
            if (m_stop) {
                if (!writing && sending.isEmpty())
                    break;
                if (stopBy == 0)
                    stopBy = GetTickCount64() + StopBoundMs;
            }
            if (!reading && !m_stop) {
                if (!ReadFile(m_port.get(), buffer, sizeof buffer, nullptr, &readOp)
                    && GetLastError() != ERROR_IO_PENDING)
                    failure = qt_error_string();
                reading = failure.isEmpty();
            }
            if (!writing && !sending.isEmpty() && failure.isEmpty()) {
                if (!WriteFile(m_port.get(), sending.constData(), DWORD(sending.size()), nullptr, &writeOp)
                    && GetLastError() != ERROR_IO_PENDING)
                    failure = qt_error_string();
                writing = failure.isEmpty();
            }
            if (!failure.isEmpty())
                break;
            const HANDLE events[] = {m_wake.get(), readDone.get(), writeDone.get()};
            const DWORD wait = stopBy == 0 ? INFINITE : DWORD(stopBy - std::min(stopBy, GetTickCount64()));
            const DWORD woken = writing ? WaitForMultipleObjects(3, events, FALSE, wait)
                                        : WaitForMultipleObjects(2, events, FALSE, wait);
            if (woken == WAIT_TIMEOUT)
                break;
            DWORD count = 0;
            if (woken == WAIT_OBJECT_0) {
                ResetEvent(m_wake.get());
            } else if (woken == WAIT_OBJECT_0 + 1) {
                reading = false;
                if (!GetOverlappedResult(m_port.get(), &readOp, &count, FALSE))
                    failure = qt_error_string();
                else if (count > 0)
                    received(QByteArray(buffer, qsizetype(count)));
            } else if (woken == WAIT_OBJECT_0 + 2) {
                writing = false;
                if (!GetOverlappedResult(m_port.get(), &writeOp, &count, FALSE))
                    failure = qt_error_string();
                else
                    sending.remove(0, qsizetype(count));
            } else {
                failure = qt_error_string();
            }
        }
        // A cancelled operation still completes, at once; its buffer must outlive it.
        if (reading || writing) {
            CancelIoEx(m_port.get(), nullptr);
            DWORD count = 0;
            if (reading)
                GetOverlappedResult(m_port.get(), &readOp, &count, TRUE);
            if (writing)
                GetOverlappedResult(m_port.get(), &writeOp, &count, TRUE);
        }
        if (!m_stop && !failure.isEmpty())
            QMetaObject::invokeMethod(this, [this, failure] { emit lost(failure); }, Qt::QueuedConnection);
    }

    void received(const QByteArray& bytes)
    {
        {
            const QMutexLocker lock(&m_mutex);
            m_in += bytes;
        }
        QMetaObject::invokeMethod(this, [this] { emit readyRead(); }, Qt::QueuedConnection);
    }

    static constexpr int StopBoundMs = 2000;

    QString m_name;
    Handle m_held;
    Handle m_port;
    Handle m_wake;
    QMutex m_mutex; // guards m_in and m_out
    QByteArray m_in;
    QByteArray m_out;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

std::unique_ptr<SerialLink> SerialLink::open(const QString& device, const LineSettings& settings)
{
    if (device == QLatin1String("stdio") || device == QLatin1String("pty"))
        throw PlatformError(
            QStringLiteral("%1 is not available on Windows: name a COM port").arg(device).toStdString());
    return std::make_unique<ComLink>(device, settings);
}

QString ComPortDevice(int port)
{
    return QStringLiteral("\\\\.\\COM%1").arg(port);
}

} // namespace zq
