// The card processor on Windows: ICVerify's automation object "ICVERIFY.APPLICATION", late bound
// through IDispatch. Its progress text arrives as WM_SETTEXT on a hidden edit window of ours,
// whose handle is given to the object as vNotifier.
//
// The object lives on an apartment thread of its own (ApartmentThread), so that no call waits
// longer than [icverify] timeout in platform.ini: an object that does not answer in time is
// given up with its thread, in-process or not; the next request gets a new object.
//
// An object served by another process (card software is often a LocalServer32) can end with
// that process while nobody calls it. COM tells a client nothing then, so between calls the
// object is asked a question that changes nothing (how many type descriptions it has) once a
// second, without waiting for the answer: when the answer says that its server is gone, the
// object has ended. An object in the bridge's own process cannot end apart from it.
#include "platform/CardProcessor.h"

#include "base/PlatformIni.h"
#include "platform/Console.h"
#include "platform/windows/ApartmentThread.h"

#include <QTimer>

#include <windows.h>
#include <oleauto.h>

namespace zq {

namespace {

constexpr int kDefaultTimeoutSeconds = 120;
constexpr int kWatchMs = 1000;

int timeoutMs(const PlatformIni& ini)
{
    bool ok = false;
    const double seconds = ini.value(QStringLiteral("icverify"), QStringLiteral("timeout")).toDouble(&ok);
    return int((ok && seconds > 0 ? seconds : kDefaultTimeoutSeconds) * 1000);
}

QString hex(HRESULT hr)
{
    return QStringLiteral("0x%1").arg(quint32(hr), 8, 16, QLatin1Char('0'));
}

// What a call to an object whose server process has ended returns.
bool serverGone(HRESULT hr)
{
    switch (hr) {
    case HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE):
    case HRESULT_FROM_WIN32(RPC_S_CALL_FAILED):
    case HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE):
    case RPC_E_DISCONNECTED:
    case RPC_E_SERVER_DIED:
    case RPC_E_SERVER_DIED_DNE:
    case CO_E_OBJNOTCONNECTED:
        return true;
    default:
        return false;
    }
}

// The object, touched on its apartment thread only.
struct Object {
    IDispatch* dispatch = nullptr;
    bool remote = false; // served by another process: reached through a proxy
};

// One question to the object whether its server still runs, shared with the apartment thread.
struct Probe {
    std::shared_ptr<const std::atomic<bool>> done;
    HRESULT hr = S_OK; // written on the thread before done
};

// One call of a member, shared with the apartment thread: a call given up still has it.
struct Call {
    std::wstring member;
    WORD kind = DISPATCH_METHOD;
    VARIANT arg;
    bool hasArg = false;
    VARIANT result;
    HRESULT hr = E_FAIL;
    bool unknownName = false;
    QString why;

    Call()
    {
        VariantInit(&arg);
        VariantInit(&result);
    }
    ~Call()
    {
        VariantClear(&arg);
        VariantClear(&result);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // Runs on the apartment thread.
    void invoke(IDispatch* object)
    {
        DISPID id = 0;
        LPOLESTR name = member.data();
        hr = object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
        if (FAILED(hr)) {
            unknownName = true;
            return;
        }
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params{hasArg ? &arg : nullptr, kind == DISPATCH_PROPERTYPUT ? &named : nullptr,
                          hasArg ? 1u : 0u, kind == DISPATCH_PROPERTYPUT ? 1u : 0u};
        EXCEPINFO exception{};
        hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, kind, &params, &result, &exception, nullptr);
        if (hr == DISP_E_EXCEPTION && exception.bstrDescription)
            why = QString::fromWCharArray(exception.bstrDescription, int(SysStringLen(exception.bstrDescription)));
        SysFreeString(exception.bstrSource);
        SysFreeString(exception.bstrDescription);
        SysFreeString(exception.bstrHelpFile);
    }
};

class CardProcessorCom final : public CardProcessor {
public:
    CardProcessorCom(std::unique_ptr<ApartmentThread> thread, int callTimeoutMs)
        : m_thread(std::move(thread)), m_timeoutMs(callTimeoutMs)
    {
    }

    ~CardProcessorCom() override
    {
        m_watch.stop(); // the thread's end below lets events in
        m_thread.reset(); // releases the object (on its thread) before the window goes
        if (m_window)
            DestroyWindow(m_window);
    }

    static std::unique_ptr<CardProcessor> create(const PlatformIni& ini)
    {
        const int timeout = timeoutMs(ini);
        auto thread = std::make_unique<ApartmentThread>();
        auto object = std::make_shared<Object>();
        thread->setCleanup([object] {
            if (object->dispatch)
                object->dispatch->Release();
        });
        auto hr = std::make_shared<HRESULT>(E_FAIL);
        const bool done = thread->run(
            [object, hr] {
                CLSID clsid;
                *hr = CLSIDFromProgID(L"ICVERIFY.APPLICATION", &clsid);
                if (SUCCEEDED(*hr))
                    *hr = CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, IID_IDispatch,
                                           reinterpret_cast<void**>(&object->dispatch));
                // Only a proxy has the client-side security of a call to another process.
                IUnknown* security = nullptr;
                if (SUCCEEDED(*hr)
                    && SUCCEEDED(object->dispatch->QueryInterface(IID_IClientSecurity,
                                                                  reinterpret_cast<void**>(&security)))) {
                    object->remote = true;
                    security->Release();
                }
            },
            QDeadlineTimer(timeout));
        if (!done) {
            PrintStatus(QStringLiteral("no card processor: ICVERIFY.APPLICATION was not created within %1 s")
                            .arg(timeout / 1000.0));
            return nullptr;
        }
        if (FAILED(*hr)) {
            PrintStatus(QStringLiteral("no card processor: cannot create ICVERIFY.APPLICATION (%1)").arg(hex(*hr)));
            return nullptr;
        }
        auto processor = std::make_unique<CardProcessorCom>(std::move(thread), timeout);
        processor->m_object = object;
        if (object->remote)
            processor->watchServer();
        return processor;
    }

    void setNotifierType(qint16 type) override
    {
        auto c = std::make_shared<Call>();
        c->arg.vt = VT_I2;
        c->arg.iVal = type;
        put(L"NotifierType", c);
    }

    void attachNotifier() override
    {
        // A message-only window: never shown, and it needs no display.
        m_window = CreateWindowExW(0, L"EDIT", L"", WS_CHILD, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        if (!m_window)
            return;
        SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        m_editProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&notifierProc)));
        auto c = std::make_shared<Call>();
        c->arg.vt = VT_I4;
        c->arg.lVal = LONG(reinterpret_cast<LONG_PTR>(m_window));
        put(L"vNotifier", c);
    }

    void setRequestString(const QString& request) override
    {
        auto c = std::make_shared<Call>();
        c->arg.vt = VT_BSTR;
        c->arg.bstrVal = SysAllocString(reinterpret_cast<const OLECHAR*>(request.utf16()));
        put(L"RequestString", c);
    }

    // An object that did not answer in time is of no further use: its late answer must never
    // be taken for a later request's. Nor is one whose server has ended.
    bool isRunning() const override { return !m_thread->abandoned() && !m_serverGone; }
    int callTimeoutMs() const override { return m_timeoutMs; }

    bool Process(QDeadlineTimer deadline) override
    {
        auto process = std::make_shared<Call>();
        if (!call(L"Process", DISPATCH_METHOD, process, deadline))
            return false;
        auto answer = std::make_shared<Call>();
        if (!call(L"AnswerString", DISPATCH_PROPERTYGET, answer, deadline)
            || FAILED(VariantChangeType(&answer->result, &answer->result, 0, VT_BSTR)))
            return false;
        m_answer = QString::fromWCharArray(answer->result.bstrVal, int(SysStringLen(answer->result.bstrVal)));
        return true;
    }

    QString answerString() const override { return m_answer; }

private:
    static LRESULT CALLBACK notifierProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
    {
        auto* self = reinterpret_cast<CardProcessorCom*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        const LRESULT r = CallWindowProcW(self->m_editProc, hwnd, msg, wp, lp);
        if (msg == WM_SETTEXT && lp)
            emit self->progressText(QString::fromWCharArray(reinterpret_cast<const wchar_t*>(lp)));
        return r;
    }

    // Asks the object once a second, between calls, whether its server still runs.
    void watchServer()
    {
        m_watch.setInterval(kWatchMs);
        connect(&m_watch, &QTimer::timeout, this, &CardProcessorCom::checkServer);
        m_watch.start();
    }

    // Looks at the last question's answer, and asks the next one. An answer that comes in
    // while a call waits is left for after the call: a server that ends then fails the call.
    void checkServer()
    {
        if (m_inCall)
            return;
        if (m_probe && !m_probe->done->load())
            return;
        if (m_probe && serverGone(m_probe->hr)) {
            m_watch.stop();
            m_serverGone = true;
            emit ended(QStringLiteral("the card processor's server has ended (%1)").arg(hex(m_probe->hr)));
            return;
        }
        auto probe = std::make_shared<Probe>();
        probe->done = m_thread->start([probe, object = m_object] {
            UINT count = 0;
            probe->hr = object->dispatch->GetTypeInfoCount(&count);
        });
        m_probe = probe->done ? probe : nullptr;
    }

    // Calls a member of the object on its thread, within the call time-out and the deadline;
    // a failure is told on stderr with the object's own words.
    bool call(const wchar_t* member, WORD kind, const std::shared_ptr<Call>& c, QDeadlineTimer deadline)
    {
        c->member = member;
        c->kind = kind;
        c->hasArg = kind == DISPATCH_PROPERTYPUT;
        const QDeadlineTimer bound(m_timeoutMs);
        const QString name = QString::fromWCharArray(member);
        if (!isRunning())
            return false;
        m_inCall = true;
        const bool done = m_thread->run([c, object = m_object] { c->invoke(object->dispatch); }, qMin(deadline, bound));
        m_inCall = false;
        if (!done) {
            PrintStatus(QStringLiteral("card processor %1 gave no answer within %2 s: the object is given up")
                            .arg(name)
                            .arg(m_timeoutMs / 1000.0));
            return false;
        }
        if (c->unknownName) {
            PrintStatus(QStringLiteral("card processor has no %1 (%2)").arg(name, hex(c->hr)));
            return false;
        }
        if (SUCCEEDED(c->hr))
            return true;
        PrintStatus(QStringLiteral("card processor %1 failed: %2").arg(name, c->why.isEmpty() ? hex(c->hr) : c->why));
        return false;
    }

    void put(const wchar_t* member, const std::shared_ptr<Call>& c)
    {
        call(member, DISPATCH_PROPERTYPUT, c, QDeadlineTimer(QDeadlineTimer::Forever));
    }

    std::unique_ptr<ApartmentThread> m_thread;
    std::shared_ptr<Object> m_object;
    int m_timeoutMs;
    QTimer m_watch;
    std::shared_ptr<Probe> m_probe; // the last question whether the server runs
    bool m_inCall = false;
    bool m_serverGone = false;
    HWND m_window = nullptr;
    WNDPROC m_editProc = nullptr;
    QString m_answer;
};

} // namespace

std::unique_ptr<CardProcessor> CardProcessor::create(const PlatformIni& ini)
{
    return CardProcessorCom::create(ini);
}

void CardProcessor::endAllAtExit()
{
    // Nothing to end here: COM releases an out-of-process server whose client is gone.
}

} // namespace zq
