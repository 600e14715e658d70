// The desktop shell over a running bridge: the main window, the tray icon (or, where the
// desktop has no notification area, the main window shown in its place), the options
// dialog, and the close-down after a confirmed exit: icon removed, dialog and window
// unloaded.
#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

namespace zq {

class Bridge;
class MessageBoxes;
class TrayIcon;
class frmOptions;
class frmSystray;

class DesktopShell : public QObject {
    Q_OBJECT
public:
    // Build before Bridge::start(): the shell places its icon as soon as the bridge runs,
    // or, when trayAvailable is false, shows the main window after start-up instead.
    DesktopShell(Bridge& bridge, MessageBoxes& messages, bool trayAvailable, QObject* parent = nullptr);
    ~DesktopShell() override;

    frmSystray& mainWindow() { return *m_window; }
    TrayIcon& tray() { return *m_tray; }
    // The options dialog while it is open; null otherwise.
    frmOptions* optionsDialog() const;

    // "Configuration": creates the options running copy when there is none, then shows
    // its dialog (modeless).
    void showOptions();

private:
    void placeIcon();
    void unloadAll();

    Bridge& m_bridge;
    MessageBoxes& m_messages;
    bool m_trayAvailable;
    std::unique_ptr<frmSystray> m_window;
    std::unique_ptr<TrayIcon> m_tray;
    QPointer<frmOptions> m_dialog;
};

} // namespace zq
