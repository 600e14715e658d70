// The bridge's 35 settings, each declared once: its registry value name, its default and the
// options field that holds its running copy. Also the built-in host names the defaults and the
// options dialog's two repairs use, and SettingsValues, one text per setting.
#pragma once

#include <QString>

#include <array>
#include <optional>

namespace zq {

class PlatformIni;

// Built-in host names (defaults of the FTP and Givex addresses).
inline constexpr char kBookScanFtpHost[] = "ftp.bookscan.example";
inline constexpr char kGivexHost[] = "gateway.givex.example";
inline constexpr char kAboveTheTreelineFtpHost[] = "ftp.abovethetreeline.example";
inline constexpr char kPubTrackFtpHost[] = "ftp.pubtrack.example";
inline constexpr char kBncFtpHost[] = "ftp.bnc-salesdata.example";
inline constexpr char kParableFtpHost[] = "ftp.parable.example";
// A stored SYM_DFA naming the maker's old BookScan host makes the options dialog reset the
// BookScan settings; a SYM_SA naming OverDrive's domain makes it reset the PubTrack ones.
inline constexpr char kMakerBookScanHost[] = "ftp.zevo.example";
inline constexpr char kOverDriveDomain[] = "overdrive.com";

// The settings in the order LoadAllSettings reads them.
enum class Setting : int {
    SYM_DFA, SYM_DFU, SYM_DFP, SYM_SA, SYM_SP, COMPORT, VERSION, SAN, PASSWORD,
    G_IP, G_PORT, G_USER, G_PASS, G_USEGIVEX,
    AT_LOGIN, AT_PASSWORD, AT_FTP, AT_DIRECTORY,
    ST_LOGIN, ST_PASSWORD, ST_FTP, ST_DIRECTORY,
    BC_LOGIN, BC_PASSWORD, BC_FTP, BC_DIRECTORY,
    IH_SITE, IH_BRANCH,
    PB_LOGIN, PB_PASSWORD, PB_FTP, PB_DIRECTORY,
    BAUD, SYM_DIRECTORY, CG,
};
inline constexpr int kSettingCount = 35;

struct SettingDef {
    Setting id;
    const char* key;          // registry value name
    const char* defaultValue; // what the options object supplies when the value is missing
    const char* field;        // the options field holding the running copy
};

// clang-format off
inline constexpr std::array<SettingDef, kSettingCount> kSettings{{
    {Setting::SYM_DFA,       "SYM_DFA",       kBookScanFtpHost,         "sym_dfa"},
    {Setting::SYM_DFU,       "SYM_DFU",       "",                       "sym_dfu"},
    {Setting::SYM_DFP,       "SYM_DFP",       "",                       "sym_dfp"},
    {Setting::SYM_SA,        "SYM_SA",        "",                       "sym_sa"},
    {Setting::SYM_SP,        "SYM_SP",        "",                       "sym_sp"},
    {Setting::COMPORT,       "COMPORT",       "1",                      "cboCOM"},
    {Setting::VERSION,       "VERSION",       "ABA",                    "cbVersion"},
    {Setting::SAN,           "SAN",           "",                       "SANNo"},
    {Setting::PASSWORD,      "PASSWORD",      "",                       "Password"},
    {Setting::G_IP,          "G_IP",          kGivexHost,               "gip"},
    {Setting::G_PORT,        "G_PORT",        "50030",                  "gport"},
    {Setting::G_USER,        "G_USER",        "",                       "guser"},
    {Setting::G_PASS,        "G_PASS",        "",                       "gpass"},
    {Setting::G_USEGIVEX,    "G_USEGIVEX",    "0",                      "usegivex"},
    {Setting::AT_LOGIN,      "AT_LOGIN",      "",                       "at_login"},
    {Setting::AT_PASSWORD,   "AT_PASSWORD",   "",                       "at_password"},
    {Setting::AT_FTP,        "AT_FTP",        kAboveTheTreelineFtpHost, "at_ftp"},
    {Setting::AT_DIRECTORY,  "AT_DIRECTORY",  "",                       "at_directory"},
    {Setting::ST_LOGIN,      "ST_LOGIN",      "zevo",                   "st_login"},
    {Setting::ST_PASSWORD,   "ST_PASSWORD",   "kqzvne",                 "st_password"},
    {Setting::ST_FTP,        "ST_FTP",        kPubTrackFtpHost,         "st_ftp"},
    {Setting::ST_DIRECTORY,  "ST_DIRECTORY",  "/",                      "st_directory"},
    {Setting::BC_LOGIN,      "BC_LOGIN",      "",                       "bc_login"},
    {Setting::BC_PASSWORD,   "BC_PASSWORD",   "",                       "bc_password"},
    {Setting::BC_FTP,        "BC_FTP",        kBncFtpHost,              "bc_ftp"},
    {Setting::BC_DIRECTORY,  "BC_DIRECTORY",  "/",                      "bc_directory"},
    {Setting::IH_SITE,       "IH_SITE",       "127.0.0.1",              "ih_site"},
    {Setting::IH_BRANCH,     "IH_BRANCH",     "001",                    "ih_branch"},
    {Setting::PB_LOGIN,      "PB_LOGIN",      "",                       "pb_login"},
    {Setting::PB_PASSWORD,   "PB_PASSWORD",   "",                       "pb_password"},
    {Setting::PB_FTP,        "PB_FTP",        kParableFtpHost,          "pb_ftp"},
    {Setting::PB_DIRECTORY,  "PB_DIRECTORY",  "/transfer/uploads",      "pb_directory"},
    {Setting::BAUD,          "BAUD",          "9600",                   "cbBaud"},
    {Setting::SYM_DIRECTORY, "SYM_DIRECTORY", "/",                      "sym_directory"},
    {Setting::CG,            "CG",            "0",                      "cbCG"},
}};
// clang-format on

constexpr bool settingsTableInEnumOrder()
{
    for (int i = 0; i < kSettingCount; ++i)
        if (int(kSettings[i].id) != i)
            return false;
    return true;
}
static_assert(settingsTableInEnumOrder(), "kSettings rows must follow the order of enum Setting");

inline const SettingDef& settingDef(Setting s) { return kSettings[std::size_t(s)]; }
// Registry value names compare without regard to case; field names exactly.
std::optional<Setting> settingByKey(const QString& key);
std::optional<Setting> settingByField(const QString& field);

// The fixed PubTrack FTP address that LoadAllSettings puts in ST_FTP: platform.ini
// [hosts] pubtrackftp when set, else kPubTrackFtpHost.
QString fixedPubTrackFtp(const PlatformIni& ini);

// One text per setting: the "35 in/out strings" of the whole-set operations.
class SettingsValues {
public:
    // Every setting empty.
    SettingsValues() = default;
    // Every setting at its table default (COMPORT "1").
    static SettingsValues defaults();

    QString& operator[](Setting s) { return m_values[std::size_t(s)]; }
    const QString& operator[](Setting s) const { return m_values[std::size_t(s)]; }
    // By registry value name; "" for an unknown name.
    QString value(const QString& key) const;

    bool operator==(const SettingsValues&) const = default;

private:
    std::array<QString, kSettingCount> m_values;
};

} // namespace zq
