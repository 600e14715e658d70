// The registry on Windows: the real HKEY_LOCAL_MACHINE through the ANSI Reg* calls.
#include "platform/Registry.h"

#include <windows.h>

namespace zq {

namespace {

// openKey and createKey hand out the HKEY itself, cast to RegKey, so every call here turns it
// straight back into the handle Windows gave.
HKEY toHkey(RegKey key) { return reinterpret_cast<HKEY>(key); }

class Win32Registry final : public Registry {
public:
    long openKey(const QString& subKey, quint32 access, RegKey* key) override
    {
        HKEY h = nullptr;
        // The result is the Win32 error code as returned (ERROR_SUCCESS is 0), and *key is written
        // only on success; the subkey passes through the local 8-bit code page that the ANSI call
        // reads.
        const long rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey.toLocal8Bit().constData(), 0, access, &h);
        if (rc == ERROR_SUCCESS)
            *key = reinterpret_cast<RegKey>(h);
        return rc;
    }

    long createKey(const QString& subKey, quint32 access, RegKey* key) override
    {
        HKEY h = nullptr;
        DWORD disposition = 0;
        // Opens an existing key as well as creating a missing one; whether it was created lands in
        // disposition, which nothing reads.
        const long rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, subKey.toLocal8Bit().constData(), 0, nullptr,
                                        REG_OPTION_NON_VOLATILE, access, nullptr, &h, &disposition);
        if (rc == ERROR_SUCCESS)
            *key = reinterpret_cast<RegKey>(h);
        return rc;
    }

    long queryValue(RegKey key, const QString& name, quint32* type, quint8* data, quint32* size) override
    {
        DWORD t = 0;
        // n carries the caller's room in and the value's length out, and *type and *size are
        // written back even on failure, so after ERROR_MORE_DATA *size holds the length needed.
        DWORD n = size ? *size : 0;
        const long rc = RegQueryValueExA(toHkey(key), name.toLocal8Bit().constData(), nullptr, &t, data,
                                         size ? &n : nullptr);
        if (type)
            *type = t;
        if (size)
            *size = n;
        return rc;
    }

    long setValue(RegKey key, const QString& name, quint32 type, const quint8* data, quint32 size) override
    {
        return RegSetValueExA(toHkey(key), name.toLocal8Bit().constData(), 0, type, data, size);
    }

    long closeKey(RegKey key) override { return RegCloseKey(toHkey(key)); }
};

} // namespace

std::unique_ptr<Registry> Registry::open(const MachineRoot&)
{
    return std::make_unique<Win32Registry>();
}

} // namespace zq
