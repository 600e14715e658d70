// The FT targets that upload, with the settings of their FTP accounts.
#pragma once

#include "settings/SettingsTable.h"

#include <array>

namespace zq {

struct FtTarget {
    const char* code; // as the host names it after FT
    Setting login;
    Setting password;
    Setting server;
    Setting directory;
};

// BS and SY share the BookScan account; ST also needs a SAN before it is configured.
inline constexpr std::array<FtTarget, 5> kFtTargets{{
    {"AT", Setting::AT_LOGIN, Setting::AT_PASSWORD, Setting::AT_FTP, Setting::AT_DIRECTORY},
    {"BC", Setting::BC_LOGIN, Setting::BC_PASSWORD, Setting::BC_FTP, Setting::BC_DIRECTORY},
    {"BS", Setting::SYM_DFU, Setting::SYM_DFP, Setting::SYM_DFA, Setting::SYM_DIRECTORY},
    {"ST", Setting::ST_LOGIN, Setting::ST_PASSWORD, Setting::ST_FTP, Setting::ST_DIRECTORY},
    {"TP", Setting::PB_LOGIN, Setting::PB_PASSWORD, Setting::PB_FTP, Setting::PB_DIRECTORY},
}};

} // namespace zq
