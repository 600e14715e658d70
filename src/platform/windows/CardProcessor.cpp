// The card processor on Windows: ICVerify's automation object "ICVERIFY.APPLICATION", late bound
// through IDispatch. Its progress text arrives as WM_SETTEXT on a hidden edit window of ours,
// whose handle is given to the object as vNotifier.
#include "platform/CardProcessor.h"

#include "platform/Console.h"


#include <windows.h>
#include <oleauto.h>

namespace zq {

namespace {

class CardProcessorCom final : public CardProcessor {
public:
    explicit CardProcessorCom(IDispatch* object) : m_object(object) {}

    ~CardProcessorCom() override
    {
        if (m_window)
            DestroyWindow(m_window);
        m_object->Release();
    }

    void setNotifierType(qint16 type) override
    {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I2;
        v.iVal = type;
        put(L"NotifierType", v);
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
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = LONG(reinterpret_cast<LONG_PTR>(m_window));
        put(L"vNotifier", v);
    }

    void setRequestString(const QString& request) override
    {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(reinterpret_cast<const OLECHAR*>(request.utf16()));
        put(L"RequestString", v);
        VariantClear(&v);
    }

    // The automation call is synchronous: the object bounds it itself, so the deadline has
    // nothing to cut, and the object stays usable after a failed call.
    bool isRunning() const override { return true; }
    int callTimeoutMs() const override { return -1; }

    bool Process(QDeadlineTimer) override
    {
        VARIANT result;
        VariantInit(&result);
        const bool ok = call(L"Process", DISPATCH_METHOD, nullptr, &result);
        VariantClear(&result);
        if (!ok)
            return false;
        VARIANT answer;
        VariantInit(&answer);
        if (!call(L"AnswerString", DISPATCH_PROPERTYGET, nullptr, &answer)
            || FAILED(VariantChangeType(&answer, &answer, 0, VT_BSTR))) {
            VariantClear(&answer);
            return false;
        }
        m_answer = QString::fromWCharArray(answer.bstrVal, int(SysStringLen(answer.bstrVal)));
        VariantClear(&answer);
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

    // Calls a member of the object; a failure is told on stderr with the object's own words.
    bool call(const wchar_t* member, WORD kind, VARIANT* arg, VARIANT* result)
    {
        DISPID id = 0;
        LPOLESTR name = const_cast<LPOLESTR>(member);
        HRESULT hr = m_object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
        if (FAILED(hr)) {
            PrintStatus(QStringLiteral("card processor has no %1 (0x%2)")
                             .arg(QString::fromWCharArray(member))
                             .arg(quint32(hr), 8, 16, QLatin1Char('0')));
            return false;
        }
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params{arg, kind == DISPATCH_PROPERTYPUT ? &named : nullptr, arg ? 1u : 0u,
                          kind == DISPATCH_PROPERTYPUT ? 1u : 0u};
        EXCEPINFO exception{};
        hr = m_object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, kind, &params, result, &exception, nullptr);
        if (SUCCEEDED(hr))
            return true;
        QString why = QStringLiteral("0x%1").arg(quint32(hr), 8, 16, QLatin1Char('0'));
        if (hr == DISP_E_EXCEPTION && exception.bstrDescription)
            why = QString::fromWCharArray(exception.bstrDescription, int(SysStringLen(exception.bstrDescription)));
        SysFreeString(exception.bstrSource);
        SysFreeString(exception.bstrDescription);
        SysFreeString(exception.bstrHelpFile);
        PrintStatus(QStringLiteral("card processor %1 failed: %2").arg(QString::fromWCharArray(member), why));
        return false;
    }

    void put(const wchar_t* member, VARIANT& value) { call(member, DISPATCH_PROPERTYPUT, &value, nullptr); }

    IDispatch* m_object;
    HWND m_window = nullptr;
    WNDPROC m_editProc = nullptr;
    QString m_answer;
};

} // namespace

std::unique_ptr<CardProcessor> CardProcessor::create(const PlatformIni&)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); // already initialised is fine
    CLSID clsid;
    IDispatch* object = nullptr;
    HRESULT hr = CLSIDFromProgID(L"ICVERIFY.APPLICATION", &clsid);
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, IID_IDispatch, reinterpret_cast<void**>(&object));
    if (FAILED(hr)) {
        PrintStatus(QStringLiteral("no card processor: cannot create ICVERIFY.APPLICATION (0x%1)")
                         .arg(quint32(hr), 8, 16, QLatin1Char('0')));
        return nullptr;
    }
    return std::make_unique<CardProcessorCom>(object);
}

} // namespace zq
