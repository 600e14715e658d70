// Owns the options running copy: creates it (and so loads the settings) at the first read
// of a setting or at the first "Configuration", and destroys it after OK or Cancel so the
// next read loads everything from the registry again.
#pragma once

#include "settings/SettingsReader.h"

#include <QObject>
#include <memory>

namespace zq {

class HostLinkSetup;
class Options;
class SettingsStore;

class OptionsHolder : public QObject, public SettingsReader {
    Q_OBJECT
public:
    OptionsHolder(SettingsStore& store, HostLinkSetup& link, QString pubTrackFtpHost,
                  QObject* parent = nullptr);
    ~OptionsHolder() override;

    // The running copy, created and loaded when there is none.
    Options& frmOptions();
    bool exists() const { return m_options != nullptr; }

    QString setting(Setting s) override;

    // OK: applies when Apply is enabled and reports "Setups Updated", destroys the running
    // copy, then asks for the main window's Refresh. When applying fails, the error is
    // reported and the running copy stays. Cancel: destroys it, nothing saved.
    void cmdOK_Click();
    void cmdCancel_Click();
    // Loads the stored settings into a fresh running copy, which hands their port and speed
    // to the host link as any load does. Missing settings take their defaults without a write.
    void reload();

signals:
    void created(Options* options);
    void aboutToDestroy();
    void setupsUpdated();
    void applyFailed(const QString& error);
    void refreshRequested();
    // The running copy's speed, for the main window's baud label.
    void lBaudChanged(const QString& baud);

private:
    void destroy();

    SettingsStore& m_store;
    HostLinkSetup& m_link;
    QString m_pubTrackFtpHost;
    std::unique_ptr<Options> m_options;
    bool m_loaded = false; // a running copy has been loaded before
};

} // namespace zq
