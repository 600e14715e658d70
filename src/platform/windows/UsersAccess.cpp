// The Users group's rights, added to an object's access-control list (DACL) with
// SetEntriesInAcl: an allow entry for BUILTIN\Users next to the entries already there.
#include "platform/UsersAccess.h"

#include <QDir>

#include <windows.h>
#include <aclapi.h>

namespace zq {

namespace {

QString systemText(DWORD code)
{
    return qt_error_string(int(code));
}

// Whether the DACL already allows the SID the rights, with the inheritance flags given (an
// install run again: Wine's SetEntriesInAcl adds a second entry where Windows would merge).
bool alreadyAllowed(const PACL dacl, PSID sid, DWORD rights, BYTE flags)
{
    // A null DACL holds no entries to compare, so the caller goes on to add one.
    if (!dacl)
        return false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        // When an entry cannot be read, the answer is "not allowed yet", so the grant is attempted
        // rather than skipped.
        if (!GetAce(dacl, i, &ace))
            return false;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        // Only the three inheritance bits are compared. Other flags, such as INHERITED_ACE, are
        // masked out, so an entry with OI|CI|INHERITED_ACE still matches flags OI|CI.
        const BYTE inheritance = header->AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE);
        // An entry whose mask holds every requested right, plus any others, counts as a match; an
        // entry missing even one requested bit does not.
        if (inheritance == flags && (allowed->Mask & rights) == rights
            && EqualSid(sid, const_cast<DWORD*>(&allowed->SidStart)))
            return true;
    }
    return false;
}

// Adds "Users may <rights>" to the DACL of an open handle, unless it says so already.
DWORD grantUsers(HANDLE object, SE_OBJECT_TYPE type, DWORD rights, DWORD inheritance)
{
    // SECURITY_MAX_SID_SIZE fits any SID; sidSize goes in as the buffer size and comes back as the
    // SID's length.
    BYTE sidBytes[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof(sidBytes);
    if (!CreateWellKnownSid(WinBuiltinUsersSid, nullptr, sidBytes, &sidSize))
        return GetLastError();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // dacl points into descriptor's memory, so descriptor may be freed only after SetEntriesInAclW
    // has read dacl.
    DWORD rc = GetSecurityInfo(object, type, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &descriptor);
    if (rc != ERROR_SUCCESS)
        return rc;
    // Translates the EXPLICIT_ACCESS inheritance value into the ACE flag bits that alreadyAllowed
    // compares; NO_INHERITANCE gives 0.
    const BYTE flags = inheritance == SUB_CONTAINERS_AND_OBJECTS_INHERIT ? BYTE(OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : BYTE(0);
    if (alreadyAllowed(dacl, sidBytes, rights, flags)) {
        LocalFree(descriptor);
        return ERROR_SUCCESS;
    }
    EXPLICIT_ACCESSW entry{};
    entry.grfAccessPermissions = rights;
    entry.grfAccessMode = GRANT_ACCESS;
    entry.grfInheritance = inheritance;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    entry.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sidBytes);
    PACL granted = nullptr;
    // Builds a new ACL from the old entries plus this one, in memory the caller must free with
    // LocalFree; the object keeps its old DACL until SetSecurityInfo succeeds.
    rc = SetEntriesInAclW(1, &entry, dacl, &granted);
    if (rc == ERROR_SUCCESS)
        rc = SetSecurityInfo(object, type, DACL_SECURITY_INFORMATION, nullptr, nullptr, granted, nullptr);
    LocalFree(granted);
    LocalFree(descriptor);
    return rc;
}

} // namespace

Outcome GrantUsersWriteToRegistryKey(const QString& key)
{
    // The 32-bit view, as the registry component opens every key.
    HKEY handle = nullptr;
    // Opens the key when it exists and creates it otherwise, asking only for READ_CONTROL and
    // WRITE_DAC, which reading and replacing the DACL need.
    const LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<const wchar_t*>(key.utf16()), 0, nullptr,
                                       REG_OPTION_NON_VOLATILE, KEY_WOW64_32KEY | READ_CONTROL | WRITE_DAC, nullptr,
                                       &handle, nullptr);
    const QString where = QStringLiteral("HKEY_LOCAL_MACHINE\\") + key + QStringLiteral(" (32-bit view)");
    if (rc != ERROR_SUCCESS)
        return Outcome::failure(QStringLiteral("cannot create %1: %2").arg(where, systemText(DWORD(rc))));
    // Inheritance to subkeys gives keys created later under this one the same Users entry.
    const DWORD granted = grantUsers(handle, SE_REGISTRY_KEY, KEY_READ | KEY_WRITE, SUB_CONTAINERS_AND_OBJECTS_INHERIT);
    RegCloseKey(handle);
    if (granted != ERROR_SUCCESS)
        return Outcome::failure(QStringLiteral("cannot grant the Users group write access to %1: %2").arg(where, systemText(granted)));
    return Outcome::success();
}

Outcome GrantUsersWriteToFile(const QString& path)
{
    const QString native = QDir::toNativeSeparators(path);
    // OPEN_ALWAYS creates a missing file and leaves an existing one's content untouched; the share
    // flags let other handles stay open meanwhile.
    const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(native.utf16()), READ_CONTROL | WRITE_DAC,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Outcome::failure(QStringLiteral("cannot create %1: %2").arg(native, systemText(GetLastError())));
    const DWORD granted = grantUsers(file, SE_FILE_OBJECT, FILE_GENERIC_READ | FILE_GENERIC_WRITE, NO_INHERITANCE);
    CloseHandle(file);
    if (granted != ERROR_SUCCESS)
        return Outcome::failure(QStringLiteral("cannot grant the Users group write access to %1: %2").arg(native, systemText(granted)));
    return Outcome::success();
}

} // namespace zq
