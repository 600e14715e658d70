#include "settings/Options.h"

#include "base/LineSettings.h"
#include "base/Outcome.h"
#include "platform/Console.h"
#include "settings/HostLinkSetup.h"
#include "settings/SettingsCommands.h"
#include "settings/SettingsStore.h"

namespace zq {

namespace {
const QString kFraming = QStringLiteral(",n,8,1");

bool isCheckBox(Setting s) { return s == Setting::G_USEGIVEX || s == Setting::CG; }
bool isEditableList(Setting s) { return s == Setting::BAUD || s == Setting::COMPORT || s == Setting::VERSION; }
bool isGivexField(Setting s)
{
    return s == Setting::G_IP || s == Setting::G_PORT || s == Setting::G_USER || s == Setting::G_PASS;
}
} // namespace

Options::Options(SettingsStore& store, HostLinkSetup& link, QString pubTrackFtpHost,
                 QObject* parent)
    : QObject(parent), m_store(store), m_link(link),
      m_pubTrackFtpHost(std::move(pubTrackFtpHost))
{
    m_fields[Setting::VERSION] = QStringLiteral("CBA");
}

QStringList Options::items(Setting s)
{
    switch (s) {
    case Setting::COMPORT:
        return {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"};
    case Setting::VERSION:
        return {"CBA", "ABA"};
    case Setting::BAUD:
        return serialSpeeds();
    default:
        return {};
    }
}

void Options::load(Defaults defaults)
{
    SettingsValues loaded = SettingsValues::defaults();
    // The PubTrack address configured for this machine is also the default stored when
    // ST_FTP is missing, so the transfer command (which reads the registry) finds it.
    loaded[Setting::ST_FTP] = m_pubTrackFtpHost;
    std::vector<RegistryChange> changes = m_store.ReadAllSettings(loaded);
    const std::size_t missing = defaults == Defaults::Store ? changes.size() : 0;
    changes.resize(missing);
    bool repaired = false; // outdated settings replaced: more than the defaults to store
    putLoaded(loaded);

    // BookScan reset: settings left from the old Symtio service or the maker's old host.
    if (loaded[Setting::SYM_SA].contains(QLatin1String("symtio"))
        || loaded[Setting::SYM_DFA].contains(QLatin1String(kMakerBookScanHost))) {
        setField(Setting::SYM_DFA, QString::fromLatin1(settingDef(Setting::SYM_DFA).defaultValue));
        for (Setting s : {Setting::SYM_DFU, Setting::SYM_DFP, Setting::SYM_SA, Setting::SYM_SP})
            setField(s, QString());
        setField(Setting::SYM_DIRECTORY, QStringLiteral("/"));
        // Only the six BookScan values are stored: saving the whole loaded set would replace
        // a PubTrack address set by hand with the fixed one that loading reports.
        for (Setting s : {Setting::SYM_DFA, Setting::SYM_DFU, Setting::SYM_DFP, Setting::SYM_SA, Setting::SYM_SP,
                          Setting::SYM_DIRECTORY})
            changes.push_back(SettingsStore::changeOf(s, text(s)));
        repaired = true;
    }

    if (const std::optional<int> linkPort = configureLink(loaded)) {
        // PubTrack reset: settings left from OverDrive's service or its old upload directory.
        if (loaded[Setting::SYM_SA].contains(QLatin1String(kOverDriveDomain))
            || loaded[Setting::ST_DIRECTORY] == QLatin1String("/incoming")) {
            setField(Setting::ST_LOGIN, QStringLiteral("zevo"));
            setField(Setting::ST_PASSWORD, QStringLiteral("kqzvne"));
            setField(Setting::ST_FTP, m_pubTrackFtpHost);
            setField(Setting::ST_DIRECTORY, QStringLiteral("/"));
            setField(Setting::SYM_SA, QString());
            SettingsValues current = fieldValues();
            current[Setting::COMPORT] = QString::number(*linkPort);
            current[Setting::G_USEGIVEX] = loaded[Setting::G_USEGIVEX];
            changes = SettingsStore::changesOfAll(current); // every value, the missing ones too
            repaired = true;
        } else {
            for (Setting s : {Setting::ST_LOGIN, Setting::ST_PASSWORD, Setting::ST_FTP, Setting::ST_DIRECTORY})
                setField(s, loaded[s]);
        }
    }
    // Stored once the link is open (or has said why not), in one change: a hive another tool
    // holds locked costs one bounded wait, and never keeps the host from its gateway.
    if (!changes.empty()) {
        if (const Outcome saved = m_store.StoreChanges(changes); !saved)
            PrintStatus(!repaired
                            ? QStringLiteral("the defaults of %1 missing settings were not stored (%2): running on them "
                                             "unstored")
                                  .arg(missing)
                                  .arg(saved.error())
                            : QStringLiteral("the settings repaired at load were not stored (%1): running on them "
                                             "unstored")
                                  .arg(saved.error()));
    }
    emit changed();
}

std::optional<int> Options::configureLink(const SettingsValues& loaded)
{
    m_checked[std::size_t(Setting::G_USEGIVEX)] = loaded[Setting::G_USEGIVEX] == QLatin1String("1");

    const QString baud = loaded[Setting::BAUD];
    emit lBaudChanged(baud);
    UpdateGivexFields();
    setField(Setting::SAN, loaded[Setting::SAN]);
    setField(Setting::PASSWORD, loaded[Setting::PASSWORD]);

    // When the link does not open, the load ends silently: the fields below keep their
    // initial state.
    const std::optional<int> port = m_link.takeLoaded(loaded[Setting::COMPORT], baud + kFraming);
    if (!port)
        return std::nullopt;
    setField(Setting::VERSION, loaded[Setting::VERSION]);
    setField(Setting::COMPORT, QStringLiteral("COM") + loaded[Setting::COMPORT]);
    return port;
}

void Options::putLoaded(const SettingsValues& loaded)
{
    for (Setting s : {Setting::G_IP, Setting::G_PORT, Setting::G_USER, Setting::G_PASS, Setting::AT_LOGIN,
                      Setting::AT_PASSWORD, Setting::AT_FTP, Setting::AT_DIRECTORY, Setting::BC_LOGIN,
                      Setting::BC_PASSWORD, Setting::BC_FTP, Setting::BC_DIRECTORY, Setting::IH_SITE,
                      Setting::IH_BRANCH, Setting::PB_LOGIN, Setting::PB_PASSWORD, Setting::PB_FTP,
                      Setting::PB_DIRECTORY, Setting::BAUD, Setting::SYM_DFA, Setting::SYM_DFU, Setting::SYM_DFP,
                      Setting::SYM_SA, Setting::SYM_SP, Setting::SYM_DIRECTORY})
        setField(s, loaded[s]);
    // A stored CG other than "1" cannot be shown as ticked; it shows (and is saved) as "0".
    m_checked[std::size_t(Setting::CG)] = loaded[Setting::CG] == QLatin1String("1");
}

QString Options::text(Setting s) const
{
    if (isCheckBox(s))
        return isChecked(s) ? QStringLiteral("1") : QStringLiteral("0");
    return m_fields[s];
}

void Options::setField(Setting s, const QString& value)
{
    m_fields[s] = value;
}

void Options::setText(Setting s, const QString& value, Edit how)
{
    if (m_fields[s] == value)
        return;
    setField(s, value);
    if (how == Edit::Typed && isEditableList(s))
        m_applyEnabled = true;
    emit changed();
}

bool Options::isChecked(Setting s) const
{
    return m_checked[std::size_t(s)];
}

void Options::setChecked(Setting s, bool checked)
{
    m_checked[std::size_t(s)] = checked;
    if (s == Setting::G_USEGIVEX)
        UpdateGivexFields();
    emit changed();
}

bool Options::isEnabled(Setting s) const
{
    return !isGivexField(s) || m_givexFieldsEnabled;
}

void Options::UpdateGivexFields()
{
    m_givexFieldsEnabled = isChecked(Setting::G_USEGIVEX);
    emit changed();
}

QString Options::setting(Setting s) const
{
    if (s == Setting::COMPORT)
        return text(s).right(1);
    return text(s);
}

SettingsValues Options::fieldValues() const
{
    SettingsValues values;
    for (const SettingDef& def : kSettings)
        values[def.id] = text(def.id);
    return values;
}

Outcome Options::ApplySettings()
{
    // These two fields lose any white space around them, tabs too, as they always have; the
    // others lose the blanks that --set drops too.
    setField(Setting::SAN, text(Setting::SAN).trimmed());
    setField(Setting::PASSWORD, text(Setting::PASSWORD).trimmed());
    for (const SettingDef& def : kSettings)
        if (!isCheckBox(def.id))
            setField(def.id, SettingValueAsStored(def.id, text(def.id)));
    const QString useGivex = isChecked(Setting::G_USEGIVEX) ? QStringLiteral("1") : QStringLiteral("0");

    // Only the last character of the port name counts ("COM12" selects port 2). It is
    // checked before the open port is closed, so a bad name leaves the link as it was.
    bool ok = false;
    const int port = text(Setting::COMPORT).right(1).toInt(&ok);
    if (!ok || port < 1)
        return Outcome::failure(QStringLiteral("Invalid port name \"%1\"").arg(text(Setting::COMPORT)));
    const QString baud = text(Setting::BAUD);
    const QString settings = baud + kFraming;
    if (!LineSettings::parse(settings))
        return Outcome::failure(QStringLiteral("Invalid speed \"%1\"").arg(baud));
    // Every field is checked as --set checks it, before anything is closed or stored.
    for (const SettingDef& def : kSettings) {
        // COMPORT is read above by its last character; the two hidden Symtio fields are not the
        // operator's to correct.
        if (def.id == Setting::COMPORT || def.id == Setting::SYM_SA || def.id == Setting::SYM_SP)
            continue;
        std::optional<QString> problem = SettingValueProblem(def.id, text(def.id));
        if (!problem)
            problem = m_store.unstorable(def.id, text(def.id));
        if (problem)
            return Outcome::failure(*problem);
    }

    SettingsValues values = fieldValues();
    values[Setting::COMPORT] = QString::number(port);
    values[Setting::G_USEGIVEX] = useGivex;
    const Outcome saved = m_store.SaveAllSettings(values);
    emit lBaudChanged(baud);
    emit changed();
    // A link that does not open fails the Apply; the settings are stored.
    if (const Outcome taken = m_link.takeApplied(port, settings); !taken)
        return taken;
    return saved;
}

Outcome Options::cmdApply_Click()
{
    Outcome applied = ApplySettings();
    if (!applied)
        return applied;
    m_applyEnabled = false;
    emit changed();
    return applied;
}

} // namespace zq
