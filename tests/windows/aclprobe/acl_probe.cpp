// acl_probe KEY: the access-control list (DACL) of a key of HKEY_LOCAL_MACHINE in the 32-bit
// view, one line per entry: "allow|deny SID MASK FLAGS", e.g.
// "allow S-1-5-32-545 0x0002001f OI,CI" (BUILTIN\Users may read and write the key and the keys
// below it). The installer test reads what the installer granted with it. Exit status 1 when
// the key cannot be opened or its list read.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <string>

namespace {

std::string flagsOf(BYTE flags)
{
    std::string text;
    for (const auto& [bit, name] : {std::pair{OBJECT_INHERIT_ACE, "OI"}, std::pair{CONTAINER_INHERIT_ACE, "CI"},
                                    std::pair{INHERIT_ONLY_ACE, "IO"}, std::pair{INHERITED_ACE, "ID"}}) {
        if (flags & bit)
            text += (text.empty() ? "" : ",") + std::string(name);
    }
    return text.empty() ? "-" : text;
}

} // namespace

int wmain(int argc, wchar_t* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: acl_probe KEY (below HKEY_LOCAL_MACHINE)\n");
        return 2;
    }
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, argv[1], 0, READ_CONTROL | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) {
        std::fprintf(stderr, "acl_probe: cannot open %ls\n", argv[1]);
        return 1;
    }
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD rc = GetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                     &descriptor);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || !dacl) {
        std::fprintf(stderr, "acl_probe: cannot read the access-control list of %ls (%lu)\n", argv[1], rc);
        return 1;
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&header)))
            continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE)
            continue;
        // Both entry types have the same layout.
        auto* entry = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        wchar_t* sid = nullptr;
        if (!ConvertSidToStringSidW(&entry->SidStart, &sid))
            continue;
        std::printf("%s %ls 0x%08lx %s\n", header->AceType == ACCESS_ALLOWED_ACE_TYPE ? "allow" : "deny", sid,
                    entry->Mask, flagsOf(header->AceFlags).c_str());
        LocalFree(sid);
    }
    LocalFree(descriptor);
    return 0;
}
