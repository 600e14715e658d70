// The machine registry under HKEY_LOCAL_MACHINE, typed: string and DWORD values by key path
// and name. Windows uses the real registry (windows/Registry.cpp); Linux keeps it in the hive
// file <root>/system.reg (posix/Registry.cpp). Key paths and value names compare without
// regard to case; a key path is relative to HKEY_LOCAL_MACHINE ("SOFTWARE\ZEVO\ZEVOQLN").
#pragma once

#include "base/Outcome.h"

#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>
#include <vector>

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

// One change of a set that Registry::apply makes: a REG_SZ value stored (its key created when
// missing), or a key removed with everything below it.
struct RegistryChange {
    enum class Kind { SetString, DeleteKey };
    Kind kind = Kind::SetString;
    QString key;
    QString name; // SetString only
    QString text; // SetString only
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

    // Whether the registry can be read at all; the reason when it cannot (a hive file that
    // exists but cannot be read or parsed). Nothing is written.
    virtual Outcome readable() { return Outcome::success(); }
    // The first character of text that a stored value cannot hold as it is; none when the
    // whole text can be stored. The wide Windows registry holds any text.
    virtual std::optional<QChar> unstorable(const QString& text) const;
    // Removes a key and everything below it; Ok when it is gone afterwards. Only the hive
    // lets the program remove keys: the Windows registry refuses.
    virtual RegistryStatus deleteKey(const QString& key);
    // Makes every change, in order. The hive makes all of them in one rewrite or none; the
    // Windows registry makes them one after the other and stops at the first that fails.
    virtual Outcome apply(const std::vector<RegistryChange>& changes);
};

} // namespace zq
