// The notification-area icon: placing and removing it, and turning its clicks into requests.
#include "tray/TrayIcon.h"

#include "tray/TrayMenu.h"

namespace zq {

namespace {
const QString kTip = QStringLiteral("ZEVO QLN");
} // namespace

TrayIcon::TrayIcon(QIcon icon, QObject* parent)
    : QObject(parent), m_image(std::move(icon)), m_menu(std::make_unique<TrayMenu>())
{
    connect(m_menu.get(), &TrayMenu::exitChosen, this, &TrayIcon::exitRequested);
}

TrayIcon::~TrayIcon()
{
    RemoveTrayIcon();
}

bool TrayIcon::isAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::AddTrayIcon()
{
    RemoveTrayIcon();
    m_icon = std::make_unique<QSystemTrayIcon>(m_image, this);
    m_icon->setToolTip(kTip);
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, &TrayIcon::TrayWindowProc);
    m_icon->show();
}

void TrayIcon::RemoveTrayIcon()
{
    if (!m_icon)
        return;
    m_icon->hide();
    m_icon.reset();
}

void TrayIcon::TrayWindowProc(QSystemTrayIcon::ActivationReason reason)
{
    // The menu on a right click is shown by the desktop itself (the context menu).
    if (reason == QSystemTrayIcon::DoubleClick)
        emit toggleWindowRequested();
}

} // namespace zq
