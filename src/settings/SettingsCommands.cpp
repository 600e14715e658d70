/*
 * Checks and normalizes setting values for both the options' Apply and the NAME=VALUE assignments
 * that ParseSettingChange reads. SettingValueAsStored trims blanks from every value except
 * secrets, and SettingValueProblem then refuses control characters, secrets with blanks at either
 * end, and values that break a setting's own rule (speed list, 0/1 flags, port range, host or FTP
 * address). StoredSettings reads each setting from the store, falling back to the given defaults.
 * SettingsListing prints the stored values with secrets masked.
 */
#include "settings/SettingsCommands.h"

#include "base/LineSettings.h"
#include "protocols/ftp/FtpServerAddress.h"
#include "settings/SettingsStore.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace zq {

namespace {

// A DNS name (labels of letters, digits, '-' and '_', none starting or ending with '-') or an
// IP address. A name whose last label is all digits is neither: no top-level domain is, and
// resolvers would read it as a malformed address ("1.2.3.4.5").
bool isHostName(const QString& host)
{
    if (QHostAddress().setAddress(host))
        return true;
    // 253 characters is the longest a DNS name may be written.
    if (host.isEmpty() || host.size() > 253)
        return false;
    static const QRegularExpression digitsLast(QStringLiteral("(^|\\.)[0-9]+$"));
    // Matches an all-digit last label or a name that is only digits, e.g. "host.123" or "42".
    if (digitsLast.match(host).hasMatch())
        return false;
    for (const QString& label : host.split(QLatin1Char('.'))) {
        // 63 characters is the DNS limit for one label; an empty label also refuses "a..b" and a
        // trailing dot.
        if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-')) || label.endsWith(QLatin1Char('-')))
            return false;
        // isLetterOrNumber also accepts non-ASCII letters, so code points above 0x7f are refused
        // first; "café.com" fails.
        for (const QChar c : label)
            if (c.unicode() > 0x7f || !(c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_')))
                return false;
    }
    return true;
}

// "host" or "host:port" for the services asked over HTTP or a raw socket; with
// ftpSchemes also "ftp://", "ftps://" or "sftp://" before it.
bool isServerAddress(const QString& text, bool ftpSchemes)
{
    // Without ftpSchemes any scheme is refused up front, whatever the parser makes of it.
    if (!ftpSchemes && text.contains(QLatin1String("://")))
        return false;
    const std::optional<FtpServerAddress> address = FtpServerAddress::parse(text);
    // The parser reads ":0" as "the usual port"; typed, it is no port.
    static const QRegularExpression portZero(QStringLiteral(":0+/?$"));
    // portZero matches ":0", ":000" or ":0/" at the end of the trimmed text, so "host:0" fails
    // while "host:10" passes.
    return address && isHostName(address->host) && !portZero.match(text.trimmed()).hasMatch();
}

// The C0 controls, DEL and the C1 controls.
bool isControl(QChar c) { return c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f); }

// A space of any width; a tab or a line end is a control character, refused, never trimmed.
bool isBlank(QChar c) { return c.isSpace() && !isControl(c); }

} // namespace

QString WithoutBlanksAround(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Only blanks are trimmed, so "\tx " becomes "\tx": the tab stays for SettingValueProblem to
    // refuse.
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

namespace {

bool isPort(const QString& text)
{
    bool ok = false;
    const int port = text.toInt(&ok);
    // toInt accepts a leading '+', so without the last test "+21" would pass; "0" and "65536" fail
    // the range.
    return ok && port >= 1 && port <= 65535 && !text.startsWith(QLatin1Char('+'));
}

} // namespace

const QStringList& serialSpeeds()
{
    static const QStringList speeds{QStringLiteral("9600"), QStringLiteral("19200"), QStringLiteral("38400"),
                                    QStringLiteral("57600"), QStringLiteral("115200")};
    return speeds;
}

QString SettingValueAsStored(Setting s, const QString& typed)
{
    // Secrets keep their blanks so that SettingValueProblem can refuse them rather than have them
    // dropped without a word.
    return isSecretSetting(s) ? typed : WithoutBlanksAround(typed);
}

std::optional<QString> SettingValueProblem(Setting s, const QString& value)
{
    const QLatin1String key(settingDef(s).key);
    // Every setting, secrets included, is checked for control characters before its own rule.
    for (const QChar c : value)
        if (isControl(c))
            return QStringLiteral("%1 may not hold control characters").arg(key);
    // The FTP engine drops it at use, so the password would not be the one typed.
    if (isSecretSetting(s) && value != WithoutBlanksAround(value))
        return QStringLiteral("%1 may not begin or end with a blank").arg(key);
    switch (s) {
    case Setting::BAUD:
        // An exact match against the list: "09600" or "4800" fails.
        if (!serialSpeeds().contains(value))
            return QStringLiteral("BAUD \"%1\" is not a speed: %2").arg(value, serialSpeeds().join(QStringLiteral(", ")));
        break;
    case Setting::G_USEGIVEX:
    case Setting::CG:
        if (value != QLatin1String("0") && value != QLatin1String("1"))
            return QStringLiteral("%1 is \"0\" or \"1\", not \"%2\"").arg(key, value);
        break;
    case Setting::G_PORT:
        if (!isPort(value))
            return QStringLiteral("G_PORT \"%1\" is not a port from 1 to 65535").arg(value);
        break;
    case Setting::G_IP:
    case Setting::IH_SITE:
    case Setting::SYM_SA:
        // An empty address means unset and passes.
        if (!value.isEmpty() && !isServerAddress(value, false))
            return QStringLiteral("%1 \"%2\" is not a host or host:port (port 1 to 65535)").arg(key, value);
        break;
    case Setting::SYM_DFA:
    case Setting::AT_FTP:
    case Setting::ST_FTP:
    case Setting::BC_FTP:
    case Setting::PB_FTP:
        if (!value.isEmpty() && !isServerAddress(value, true))
            return QStringLiteral("%1 \"%2\" is not an FTP server: host, host:port, ftp://, ftps:// or sftp://host[:port]")
                .arg(key, value);
        break;
    default:
        break;
    }
    return std::nullopt;
}

bool isSecretSetting(Setting s)
{
    switch (s) {
    case Setting::SYM_DFP:
    case Setting::SYM_SP:
    case Setting::PASSWORD:
    case Setting::G_PASS:
    case Setting::AT_PASSWORD:
    case Setting::ST_PASSWORD:
    case Setting::BC_PASSWORD:
    case Setting::PB_PASSWORD:
        return true;
    default:
        return false;
    }
}

SettingsValues StoredSettings(SettingsStore& store, const SettingsValues& defaults)
{
    SettingsValues values;
    for (const SettingDef& def : kSettings)
        values[def.id] = store.StoredSetting(QLatin1String(def.key)).value_or(defaults[def.id]);
    return values;
}

QStringList SettingsListing(SettingsStore& store, const SettingsValues& defaults)
{
    const SettingsValues values = StoredSettings(store, defaults);
    QStringList lines;
    for (const SettingDef& def : kSettings)
        lines << QLatin1String(def.key) + QLatin1Char('=')
                + (isSecretSetting(def.id) && !values[def.id].isEmpty() ? QStringLiteral("********") : values[def.id]);
    return lines;
}

std::variant<SettingChange, QString> ParseSettingChange(const QString& assignment)
{
    // Splits at the first '=', so a value may hold '=' itself: "PASSWORD=a=b" sets "a=b".
    const qsizetype eq = assignment.indexOf(QLatin1Char('='));
    if (eq < 0)
        return QStringLiteral("\"%1\" is not NAME=VALUE").arg(assignment);
    const QString name = assignment.left(eq);
    const std::optional<Setting> setting = settingByKey(name);
    if (!setting)
        return QStringLiteral("unknown setting \"%1\"").arg(name);
    QString value = SettingValueAsStored(*setting, assignment.mid(eq + 1));
    if (*setting == Setting::COMPORT) {
        // "com3", "COM3" and "3" all give port 3, and the value is stored as the bare number, so
        // "COM07" is stored as "7".
        const QString digits = value.startsWith(QLatin1String("COM"), Qt::CaseInsensitive) ? value.mid(3) : value;
        bool ok = false;
        const int port = digits.toInt(&ok);
        if (!ok || !LineSettings::isValidPort(port))
            return QStringLiteral("COMPORT \"%1\" is not a port number from 1 to %2")
                .arg(value)
                .arg(LineSettings::MaxPortNumber);
        value = QString::number(port);
    }
    // COMPORT also goes through the general checks, with its normalized number.
    if (std::optional<QString> problem = SettingValueProblem(*setting, value))
        return *std::move(problem);
    return SettingChange{*setting, value};
}

} // namespace zq
