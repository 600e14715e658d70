// The options running copy (frmOptions' fields): the program's current settings while it
// runs. Created by the first read of a field, it loads the registry, supplies defaults,
// repairs two kinds of outdated stored settings and has the host link configured and
// opened with its port and speed. The options dialog shows these fields and edits them in place, so a request
// that reads a setting sees what is typed, saved or not.
#pragma once

#include "settings/SettingsTable.h"

#include <QObject>
#include <QStringList>

#include <optional>

namespace zq {

class HostLinkSetup;
class Outcome;
class SettingsStore;

class Options : public QObject {
    Q_OBJECT
public:
    // How a text changed: typed into an editable list enables Apply, picked from it does not.
    enum class Edit { Typed, Picked };

    Options(SettingsStore& store, HostLinkSetup& link, QString pubTrackFtpHost,
            QObject* parent = nullptr);

    // Whether a load stores the defaults of the settings missing from the registry.
    enum class Defaults { Store, Keep };
    // The load sequence; runs once, when the running copy is created. The link is configured
    // and opened before anything is stored.
    void load(Defaults defaults = Defaults::Store);

    // The fields, one per setting. Check boxes (G_USEGIVEX, CG) read "1" or "0".
    QString text(Setting s) const;
    void setText(Setting s, const QString& text, Edit how = Edit::Typed);
    bool isChecked(Setting s) const;
    // A click on a check box (G_USEGIVEX also updates the Givex fields' state).
    void setChecked(Setting s, bool checked);
    bool isEnabled(Setting s) const;
    // The entries of an editable list (COMPORT, VERSION, BAUD); none for other fields.
    static QStringList items(Setting s);
    bool applyEnabled() const { return m_applyEnabled; }

    // The setting's running value (COMPORT as its port number).
    QString setting(Setting s) const;

    // Saves the fields and has the host link take the port and speed. Fails when the chosen
    // port or speed is not valid (nothing saved) or the port cannot be opened (settings saved).
    Outcome ApplySettings();
    // The Apply button: ApplySettings, then Apply is disabled when it succeeded.
    Outcome cmdApply_Click();
    void UpdateGivexFields();

signals:
    void changed();
    // The speed the main window's baud label shows.
    void lBaudChanged(const QString& baud);

private:
    SettingsValues fieldValues() const;
    void putLoaded(const SettingsValues& loaded);
    // The speed, the port and the fields that follow them. Gives the link's port number, or
    // nothing when the load ends there (the port is no number, or it did not open).
    std::optional<int> configureLink(const SettingsValues& loaded);
    void setField(Setting s, const QString& text);

    SettingsStore& m_store;
    HostLinkSetup& m_link;
    QString m_pubTrackFtpHost;
    SettingsValues m_fields;                  // the text fields
    std::array<bool, kSettingCount> m_checked{}; // the check boxes
    bool m_givexFieldsEnabled = false;
    bool m_applyEnabled = true;
};

} // namespace zq
