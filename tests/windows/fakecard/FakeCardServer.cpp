// The stand-in card processor as an out-of-process automation server (LocalServer32), as card
// software is often installed: COM starts it for the bridge, and it ends once its last object
// is released. Its apartment is multithreaded, so a request it holds does not stop it serving
// the new object the bridge creates after giving the held one up.
#include "FakeCardProcessor.h"

#include <objbase.h>

namespace {
// A server nobody uses ends after this long.
constexpr DWORD kIdleEndMs = 300000;
HANDLE g_lastObjectGone = nullptr;
} // namespace

int wmain()
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    g_lastObjectGone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD cookie = 0;
    const HRESULT hr = CoRegisterClassObject(kServerClsid, FakeCardFactory([] { SetEvent(g_lastObjectGone); }),
                                             CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    if (SUCCEEDED(hr)) {
        WaitForSingleObject(g_lastObjectGone, kIdleEndMs);
        CoRevokeClassObject(cookie);
    }
    CoUninitialize();
    return SUCCEEDED(hr) ? 0 : 1;
}
