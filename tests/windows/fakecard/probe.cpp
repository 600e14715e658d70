// fakecard_probe REQUEST: drives "ICVERIFY.APPLICATION" as the bridge does (late bound, progress
// through a hidden edit window given as vNotifier) and prints to stdout, in UTF-8, one line
// "progress: TEXT" per progress text and then "answer: TEXT". Exit status 0 when Process
// answered, 1 otherwise (the failed step and its HRESULT on stderr).
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <string>

namespace {

// The edit control's own window procedure, kept when wmain subclasses the notifier so that
// notifierProc can pass messages on; null until then.
WNDPROC g_editProc = nullptr;

// Converts length UTF-16 units in two passes, first for the UTF-8 size and then into a string of
// that size, and prints "label: text", flushed at once so each line shows as it comes.
void printUtf8(std::FILE* to, const char* label, const wchar_t* text, int length)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    std::fprintf(to, "%s: %s\n", label, out.c_str());
    std::fflush(to);
}

LRESULT CALLBACK notifierProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    // Only WM_SETTEXT with a text pointer counts as a progress text; every message, printed or
    // not, still goes to the edit control's own procedure, so the window keeps its normal
    // behaviour.
    if (msg == WM_SETTEXT && lp) {
        const auto* text = reinterpret_cast<const wchar_t*>(lp);
        printUtf8(stdout, "progress", text, int(wcslen(text)));
    }
    return CallWindowProcW(g_editProc, hwnd, msg, wp, lp);
}

// True, with the step and its HRESULT in hex on stderr, only for failure codes; success codes pass
// silently.
bool failed(const char* step, HRESULT hr)
{
    if (SUCCEEDED(hr))
        return false;
    std::fprintf(stderr, "fakecard_probe: %s failed (0x%08lx)\n", step, static_cast<unsigned long>(hr));
    return true;
}

// Looks up member's DISPID by name, then invokes it with at most one argument. On DISP_E_EXCEPTION
// the description is printed, and the three EXCEPINFO strings are freed on every path.
HRESULT call(IDispatch* object, const wchar_t* member, WORD kind, VARIANT* arg, VARIANT* result)
{
    DISPID id = 0;
    LPOLESTR name = const_cast<LPOLESTR>(member);
    HRESULT hr = object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr))
        return hr;
    DISPID named = DISPID_PROPERTYPUT;
    const bool put = kind == DISPATCH_PROPERTYPUT;
    // Fields are arguments, named ids, argument count and named count: a put passes 1 and 1 (its
    // value named DISPID_PROPERTYPUT), while Process and the get pass 0 and 0.
    DISPPARAMS params{arg, put ? &named : nullptr, arg ? 1u : 0u, put ? 1u : 0u};
    EXCEPINFO info{};
    hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, kind, &params, result, &info, nullptr);
    if (hr == DISP_E_EXCEPTION && info.bstrDescription)
        printUtf8(stderr, "fakecard_probe: exception", info.bstrDescription, int(SysStringLen(info.bstrDescription)));
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    return hr;
}

// Sets NotifierType, vNotifier and RequestString, calls Process, then reads AnswerString; the
// first failing step ends the run. One VARIANT is reused throughout.
bool run(IDispatch* object, HWND notifier, const wchar_t* request)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I2;
    v.iVal = 2; // progress by window
    if (failed("put NotifierType", call(object, L"NotifierType", DISPATCH_PROPERTYPUT, &v, nullptr)))
        return false;
    v.vt = VT_I4;
    // The window handle goes as a 32-bit VT_I4, so it is cut to a LONG.
    v.lVal = LONG(reinterpret_cast<LONG_PTR>(notifier));
    if (failed("put vNotifier", call(object, L"vNotifier", DISPATCH_PROPERTYPUT, &v, nullptr)))
        return false;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(request);
    const HRESULT hr = call(object, L"RequestString", DISPATCH_PROPERTYPUT, &v, nullptr);
    // Frees the request's BSTR whether or not the put worked, and empties v for Process's result.
    VariantClear(&v);
    if (failed("put RequestString", hr))
        return false;
    if (failed("Process", call(object, L"Process", DISPATCH_METHOD, nullptr, &v)))
        return false;
    // Process's own result is not inspected; clearing it lets the get reuse v.
    VariantClear(&v);
    if (failed("get AnswerString", call(object, L"AnswerString", DISPATCH_PROPERTYGET, nullptr, &v)))
        return false;
    // Converted in place to text, so a numeric answer prints as its string form.
    const bool ok = !failed("AnswerString as text", VariantChangeType(&v, &v, 0, VT_BSTR));
    if (ok)
        printUtf8(stdout, "answer", v.bstrVal, int(SysStringLen(v.bstrVal)));
    VariantClear(&v);
    return ok;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fakecard_probe REQUEST\n");
        return 1;
    }
    if (failed("CoInitializeEx", CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 1;
    CLSID clsid;
    IDispatch* object = nullptr;
    // CLSCTX_SERVER accepts whichever class the ProgID names, in-process or local server.
    if (failed("CLSIDFromProgID", CLSIDFromProgID(L"ICVERIFY.APPLICATION", &clsid))
        || failed("CoCreateInstance", CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, IID_IDispatch,
                                                       reinterpret_cast<void**>(&object)))) {
        CoUninitialize();
        return 1;
    }
    // Message-only, unlike the bridge's pop-up: Wine creates such a window without a display.
    const HWND notifier =
        CreateWindowExW(0, L"EDIT", L"", WS_CHILD, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    bool ok = false;
    if (!notifier) {
        std::fprintf(stderr, "fakecard_probe: no notifier window (error %lu)\n", GetLastError());
    } else {
        // The old procedure is stored before run starts, since notifierProc forwards every message
        // to it.
        g_editProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(notifier, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&notifierProc)));
        ok = run(object, notifier, argv[1]);
        DestroyWindow(notifier);
    }
    object->Release();
    CoUninitialize();
    return ok ? 0 : 1;
}
