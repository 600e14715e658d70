// A stand-in card processor for the Wine tests: an automation object registered as
// "ICVERIFY.APPLICATION", late bound only (IDispatch by hand, no type information), served
// in-process by fake_icverify.dll and out-of-process by fake_icverify_server.exe
// (FakeCardServer.cpp). It behaves like tests/payments/fake_icverify.py does for the program
// on Linux:
//   Process answers "ACK <request>" (read back through AnswerString);
//   a request containing NOISE first sends "Dialing", then "Approved" to the vNotifier window
//   (when NotifierType is 2, notification by window);
//   a request containing HANG fails after a short wait, one containing EXIT fails at once,
//   one containing HOLD answers only after a minute (a processor that stopped answering);
//   one containing QUIT is answered, and once its answer has been read the out-of-process
//   server ends, its objects still held (in process QUIT is only answered).
// Each processed request, and "END" when the object is released, is appended as the line
// "<pid> <request>" (UTF-8) to the file named by the environment variable ZQ_FAKE_CARD_LOG.
#include "FakeCardProcessor.h"

#include <windows.h>
#include <oleauto.h>

#include <new>
#include <string>

namespace {

// {27400187-BED2-4AAE-A5B0-830BD114440A}; tests/windows/fakecard/register.sh registers it.
const CLSID kClsid = {0x27400187, 0xbed2, 0x4aae, {0xa5, 0xb0, 0x83, 0x0b, 0xd1, 0x14, 0x44, 0x0a}};

constexpr short kNotifyByWindow = 2;
// The object runs on its caller's thread, so a processor that never answered would freeze the
// bridge for good: the bridge sets no time-out of its own on the call and counts on the
// processor to give up. So HANG waits a fixed time (plain Sleep, no message pumping, as in a
// blocked call) and then fails the call; 2 s keeps the tests quick and the wait visible.
constexpr DWORD kHangMs = 2000;
constexpr DWORD kHoldMs = 60000;
// Time for the answer to reach the caller before QUIT ends the server.
constexpr DWORD kQuitMs = 300;

LONG g_objects = 0; // live processor objects
void (*g_onLastObjectGone)() = nullptr;
void (*g_onQuit)() = nullptr;
LONG g_locks = 0;   // IClassFactory::LockServer and references to the class factory

enum Member : DISPID { NotifierType = 1, vNotifier, RequestString, Process, AnswerString };

struct Name {
    const wchar_t* text;
    DISPID id;
};
const Name kNames[] = {{L"NotifierType", NotifierType},
                       {L"vNotifier", vNotifier},
                       {L"RequestString", RequestString},
                       {L"Process", Process},
                       {L"AnswerString", AnswerString}};

std::string toUtf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

void logLine(const std::wstring& text)
{
    const DWORD size = GetEnvironmentVariableW(L"ZQ_FAKE_CARD_LOG", nullptr, 0);
    if (size == 0)
        return;
    std::wstring path(size, L'\0');
    path.resize(GetEnvironmentVariableW(L"ZQ_FAKE_CARD_LOG", path.data(), size));
    const HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    const std::string line = std::to_string(GetCurrentProcessId()) + ' ' + toUtf8(text) + '\n';
    DWORD written = 0;
    WriteFile(file, line.data(), DWORD(line.size()), &written, nullptr); // one write: one whole line
    CloseHandle(file);
}

HRESULT fail(EXCEPINFO* info, const wchar_t* why)
{
    if (info) {
        *info = EXCEPINFO{};
        info->bstrSource = SysAllocString(L"ICVERIFY.APPLICATION");
        info->bstrDescription = SysAllocString(why);
        info->scode = E_FAIL;
    }
    return DISP_E_EXCEPTION;
}

class CardProcessor final : public IDispatch {
public:
    CardProcessor() { InterlockedIncrement(&g_objects); }
    ~CardProcessor()
    {
        logLine(L"END");
        if (InterlockedDecrement(&g_objects) == 0 && g_onLastObjectGone)
            g_onLastObjectGone();
    }
    CardProcessor(const CardProcessor&) = delete;
    CardProcessor& operator=(const CardProcessor&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (riid != IID_IUnknown && riid != IID_IDispatch) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&m_refs)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG refs = InterlockedDecrement(&m_refs);
        if (refs == 0)
            delete this;
        return ULONG(refs);
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info)
            *info = nullptr;
        return DISP_E_BADINDEX;
    }

    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        if (riid != IID_NULL)
            return DISP_E_UNKNOWNINTERFACE;
        if (!names || !ids || count == 0)
            return E_INVALIDARG;
        // The members take no named arguments: only names[0], a member name, can be known.
        for (UINT i = 0; i < count; ++i)
            ids[i] = DISPID_UNKNOWN;
        for (const Name& name : kNames) {
            if (_wcsicmp(names[0], name.text) == 0) // automation names ignore case
                ids[0] = name.id;
        }
        return count == 1 && ids[0] != DISPID_UNKNOWN ? S_OK : DISP_E_UNKNOWNNAME;
    }

    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* info, UINT* argErr) override
    {
        if (riid != IID_NULL)
            return DISP_E_UNKNOWNINTERFACE;
        if (!params)
            return E_INVALIDARG;
        switch (id) {
        case NotifierType:
        case vNotifier:
        case RequestString:
            return put(id, flags, *params, argErr);
        case Process:
            if (!(flags & DISPATCH_METHOD))
                return DISP_E_MEMBERNOTFOUND;
            if (params->cArgs != 0)
                return DISP_E_BADPARAMCOUNT;
            return process(info);
        case AnswerString:
            if (!(flags & DISPATCH_PROPERTYGET))
                return DISP_E_MEMBERNOTFOUND;
            if (params->cArgs != 0)
                return DISP_E_BADPARAMCOUNT;
            if (result) {
                VariantInit(result);
                result->vt = VT_BSTR;
                result->bstrVal = SysAllocStringLen(m_answer.data(), UINT(m_answer.size()));
                if (!result->bstrVal)
                    return E_OUTOFMEMORY;
            }
            if (m_request.find(L"QUIT") != std::wstring::npos && g_onQuit)
                CreateThread(nullptr, 0, &quitSoon, nullptr, 0, nullptr);
            return S_OK;
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
    }

private:
    static DWORD WINAPI quitSoon(void*)
    {
        Sleep(kQuitMs);
        g_onQuit();
        return 0;
    }

    HRESULT put(DISPID id, WORD flags, const DISPPARAMS& params, UINT* argErr)
    {
        if (!(flags & DISPATCH_PROPERTYPUT))
            return DISP_E_MEMBERNOTFOUND;
        if (params.cArgs != 1)
            return DISP_E_BADPARAMCOUNT;
        if (params.cNamedArgs != 1 || params.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
            return DISP_E_PARAMNOTFOUND;
        const VARTYPE type = id == NotifierType ? VT_I2 : id == vNotifier ? VT_I4 : VT_BSTR;
        VARIANT value;
        VariantInit(&value);
        if (FAILED(VariantChangeType(&value, &params.rgvarg[0], 0, type))) {
            if (argErr)
                *argErr = 0;
            return DISP_E_TYPEMISMATCH;
        }
        if (id == NotifierType)
            m_notifierType = value.iVal;
        else if (id == vNotifier)
            m_notifier = reinterpret_cast<HWND>(LONG_PTR(value.lVal)); // window handles fit in 32 bits
        else
            m_request = value.bstrVal ? std::wstring(value.bstrVal, SysStringLen(value.bstrVal)) : std::wstring();
        VariantClear(&value);
        return S_OK;
    }

    HRESULT process(EXCEPINFO* info)
    {
        logLine(m_request);
        m_answer.clear();
        if (m_request.find(L"HANG") != std::wstring::npos) {
            Sleep(kHangMs);
            return fail(info, L"no answer from the card network");
        }
        if (m_request.find(L"HOLD") != std::wstring::npos)
            Sleep(kHoldMs);
        if (m_request.find(L"EXIT") != std::wstring::npos)
            return fail(info, L"the card processor ended");
        if (m_request.find(L"NOISE") != std::wstring::npos && m_notifier && m_notifierType == kNotifyByWindow) {
            SendMessageW(m_notifier, WM_SETTEXT, 0, LPARAM(L"Dialing"));
            SendMessageW(m_notifier, WM_SETTEXT, 0, LPARAM(L"Approved"));
        }
        m_answer = L"ACK " + m_request;
        return S_OK;
    }

    LONG m_refs = 1;
    short m_notifierType = 0;
    HWND m_notifier = nullptr;
    std::wstring m_request;
    std::wstring m_answer;
};

// One class factory for the module, never freed; its references keep the module loaded.
class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (riid != IID_IUnknown && riid != IID_IClassFactory) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&g_locks)); }
    ULONG STDMETHODCALLTYPE Release() override { return ULONG(InterlockedDecrement(&g_locks)); }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        CardProcessor* object = new (std::nothrow) CardProcessor;
        if (!object)
            return E_OUTOFMEMORY;
        const HRESULT hr = object->QueryInterface(riid, out);
        object->Release(); // the reference QueryInterface took is the caller's; none when it failed
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        if (lock)
            InterlockedIncrement(&g_locks);
        else
            InterlockedDecrement(&g_locks);
        return S_OK;
    }
};

Factory g_factory;

} // namespace

IClassFactory* FakeCardFactory(void (*onLastObjectGone)(), void (*onQuit)())
{
    g_onLastObjectGone = onLastObjectGone;
    g_onQuit = onQuit;
    return &g_factory;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (clsid != kClsid)
        return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, out);
}

STDAPI DllCanUnloadNow()
{
    return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE;
}
