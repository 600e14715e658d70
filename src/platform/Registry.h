// The machine registry under HKEY_LOCAL_MACHINE, through the handful of calls the bridge makes
// (RegOpenKeyEx, RegCreateKeyEx, RegQueryValueEx, RegSetValueEx, RegCloseKey). Windows uses the
// real registry (RegistryWin32.cpp); elsewhere the hive file <root>/system.reg stands in for it
// (RegistryHive.cpp). CMake links exactly one of the two.
#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>
#include <variant>

namespace zq {

class MachineRoot;

// Win32 error codes, as the registry calls return them.
namespace RegResult {
inline constexpr long Success = 0;
inline constexpr long FileNotFound = 2;     // no such key or value
inline constexpr long AccessDenied = 5;     // the key or hive may not be written
inline constexpr long InvalidHandle = 6;
inline constexpr long MoreData = 234;       // the caller's buffer is too small
inline constexpr long KeyDeleted = 1018;    // the key went away while a handle was open
inline constexpr long IoFailed = 1016;      // the hive could not be stored
inline constexpr long UnsupportedType = -1; // ours: a type QueryRegistryValue does not read
} // namespace RegResult

// Value types (REG_*).
namespace RegType {
inline constexpr quint32 None = 0;
inline constexpr quint32 Sz = 1;
inline constexpr quint32 ExpandSz = 2;
inline constexpr quint32 Binary = 3;
inline constexpr quint32 Dword = 4;
inline constexpr quint32 MultiSz = 7;
} // namespace RegType

// Access rights the bridge asks for.
inline constexpr quint32 KEY_QUERY_VALUE = 0x0001;
inline constexpr quint32 KEY_SET_VALUE = 0x0002;
inline constexpr quint32 KEY_WRITE = 0x20006;

// An open key; 0 is never a valid handle.
using RegKey = quintptr;

class Registry {
public:
    // The registry of this machine: on Windows the real one; elsewhere the hive of root.
    static std::unique_ptr<Registry> open(const MachineRoot& root);
    virtual ~Registry() = default;

    // RegOpenKeyEx(HKEY_LOCAL_MACHINE, subKey, access): opens an existing key. Key names
    // compare without regard to case; "" is HKEY_LOCAL_MACHINE itself.
    virtual long openKey(const QString& subKey, quint32 access, RegKey* key) = 0;
    // RegCreateKeyEx(HKEY_LOCAL_MACHINE, subKey, non-volatile, access): opens the key,
    // creating it and its missing parents first.
    virtual long createKey(const QString& subKey, quint32 access, RegKey* key) = 0;
    // RegQueryValueEx: with data null, reports the value's type and size in bytes. With
    // data, copies up to *size bytes into it and sets *size to the value's size; a buffer
    // that is too small gives MoreData. type may be null.
    virtual long queryValue(RegKey key, const QString& name, quint32* type, quint8* data, quint32* size) = 0;
    // RegSetValueEx: stores size bytes of data as the value's new content and type
    // (for REG_SZ the size counts the terminating NUL). Needs a key opened for writing.
    virtual long setValue(RegKey key, const QString& name, quint32 type, const quint8* data, quint32 size) = 0;
    // RegCloseKey.
    virtual long closeKey(RegKey key) = 0;
};

// What QueryRegistryValue reads: the text of a REG_SZ or the number of a REG_DWORD.
using RegistryValue = std::variant<QString, qint32>;
// The text of a value; a number as its signed decimal text ("9600").
QString registryValueText(const RegistryValue& value);

// Reads one value of an open key. 0 on success; the registry's error code when the query
// fails; UnsupportedType for a type other than REG_SZ and REG_DWORD (value then untouched).
// A REG_SZ reads as its ANSI text up to the first NUL, so the stored empty value (one NUL)
// reads as "".
long QueryRegistryValue(Registry& registry, RegKey key, const QString& name, RegistryValue& value);

} // namespace zq
