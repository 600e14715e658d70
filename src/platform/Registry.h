// The machine registry under HKEY_LOCAL_MACHINE, typed: string and DWORD values by key path
// and name. Windows uses the real registry (windows/Registry.cpp); Linux keeps it in the hive
// file <root>/system.reg (posix/Registry.cpp). Key paths and value names compare without
// regard to case; a key path is relative to HKEY_LOCAL_MACHINE ("SOFTWARE\ZEVO\ZEVOQLN").
#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

namespace zq {

class MachineRoot;

// How a registry call came out.
enum class RegistryStatus {
    Ok,
    KeyMissing,   // no such key
    ValueMissing, // the key has no value of that name
    WrongType,    // the value is of another type than the call reads
    Refused,      // the registry may not be written (or the key not read)
    Failed,       // any other failure: the value was not read, or not stored
};

// A value read, or why there is none (value is then its default).
template <typename T>
struct RegistryRead {
    RegistryStatus status = RegistryStatus::Failed;
    T value{};

    bool ok() const { return status == RegistryStatus::Ok; }
};

class Registry {
public:
    // The registry of this machine: on Windows the real one; elsewhere the hive of root.
    static std::unique_ptr<Registry> open(const MachineRoot& root);
    virtual ~Registry() = default;

    // Makes sure the key exists, creating it and its missing parents: Ok when it exists
    // afterwards (an existing key needs no write rights).
    virtual RegistryStatus createKey(const QString& key) = 0;
    // A REG_SZ value: its text up to the first NUL, so the stored empty setting (one NUL
    // character) reads as "".
    virtual RegistryRead<QString> readString(const QString& key, const QString& name) = 0;
    // A REG_DWORD value.
    virtual RegistryRead<quint32> readDword(const QString& key, const QString& name) = 0;
    // Stores text as a REG_SZ value, with its terminating NUL, in an existing key (it is not
    // created here). The hive holds it as ANSI text.
    virtual RegistryStatus writeString(const QString& key, const QString& name, const QString& text) = 0;
};

} // namespace zq
