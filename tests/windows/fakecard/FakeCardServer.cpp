// The stand-in card processor as an out-of-process automation server (LocalServer32), as card
// software is often installed: COM starts it for the bridge, and it ends once its last object
// is released, or at once after a QUIT request, its objects still held (a processor closed
// under its client). Its apartment is multithreaded, so a request it holds does not stop it
// serving the new object the bridge creates after giving the held one up.
#include "FakeCardProcessor.h"

#include <objbase.h>

namespace {
// A server nobody uses ends after this long.
constexpr DWORD kIdleEndMs = 300000;
constexpr UINT kQuitStatus = 4;
HANDLE g_lastObjectGone = nullptr;
HANDLE g_quit = nullptr;
} // namespace

int wmain()
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    g_lastObjectGone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD cookie = 0;
    const HRESULT hr = CoRegisterClassObject(kServerClsid,
                                             FakeCardFactory([] { SetEvent(g_lastObjectGone); }, [] { SetEvent(g_quit); }),
                                             CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    if (FAILED(hr))
        return 1;
    const HANDLE ends[] = {g_lastObjectGone, g_quit};
    const DWORD woke = WaitForMultipleObjects(2, ends, FALSE, kIdleEndMs);
    // Revoked either way, so that COM starts a new server for the next object.
    CoRevokeClassObject(cookie);
    if (woke == WAIT_OBJECT_0 + 1)
        ExitProcess(kQuitStatus); // the held objects' clients find their server gone
    CoUninitialize();
    return 0;
}
