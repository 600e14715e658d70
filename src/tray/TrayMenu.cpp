// The tray icon's pop-up menu.
#include "tray/TrayMenu.h"

namespace zq {

TrayMenu::TrayMenu(QWidget* parent) : QMenu(parent)
{
    setObjectName(QStringLiteral("mnuSysTray"));
    m_exit = addAction(tr("E&xit"));
    m_exit->setObjectName(QStringLiteral("mnuexit"));
    connect(m_exit, &QAction::triggered, this, &TrayMenu::exitChosen);
}

} // namespace zq
