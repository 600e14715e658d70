// Wiring of the main window, the tray icon and the options dialog to the bridge.
#include "gui/DesktopShell.h"

#include "app/Bridge.h"
#include "gui/MessageBoxes.h"
#include "gui/frmOptions.h"
#include "gui/frmSystray.h"
#include "platform/Console.h"
#include "tray/TrayIcon.h"

#include <QTimer>

namespace zq {

DesktopShell::DesktopShell(Bridge& bridge, MessageBoxes& messages, bool trayAvailable, QObject* parent)
    : QObject(parent), m_bridge(bridge), m_messages(messages), m_trayAvailable(trayAvailable),
      m_window(std::make_unique<frmSystray>(bridge)), m_tray(std::make_unique<TrayIcon>(m_window->windowIcon()))
{
    connect(m_tray.get(), &TrayIcon::toggleWindowRequested, m_window.get(), &frmSystray::toggleFromTray);
    connect(m_tray.get(), &TrayIcon::exitRequested, m_window.get(), [this] {
        // The window stays visible behind the confirmation, and after a refusal.
        m_window->showFromTray();
        m_window->cmdExit_Click();
    });
    connect(m_window.get(), &frmSystray::configurationRequested, this, &DesktopShell::showOptions);
    connect(&m_bridge, &Bridge::running, this, &DesktopShell::placeIcon);
    connect(&m_bridge, &Bridge::finished, this, &DesktopShell::unloadAll);
}

DesktopShell::~DesktopShell()
{
    delete m_dialog;
}

frmOptions* DesktopShell::optionsDialog() const
{
    return m_dialog;
}

void DesktopShell::placeIcon()
{
    if (m_trayAvailable) {
        m_tray->AddTrayIcon();
        return;
    }
    PrintStatus(QStringLiteral("no system tray available; showing the main window instead"));
    m_window->setHideOnClose(false);
    // After the start-up activation steps, which hide the window.
    QTimer::singleShot(0, m_window.get(), &frmSystray::showFromTray);
}

void DesktopShell::showOptions()
{
    if (!m_dialog)
        m_dialog = new frmOptions(m_bridge.options(), m_messages);
    m_dialog->show();
    m_dialog->raise();
    m_dialog->activateWindow();
}

void DesktopShell::unloadAll()
{
    m_tray->RemoveTrayIcon();
    if (m_dialog)
        m_dialog->close();
    m_window->unload();
}

} // namespace zq
