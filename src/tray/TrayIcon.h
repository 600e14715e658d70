// The program's one icon in the notification area: tip "ZEVO QLN", the main window's icon,
// a double click that asks to toggle the main window, and the "E&xit" menu on a right
// click. Adding it again replaces it, so there is never more than one icon; single clicks
// do nothing.
#pragma once

#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>

#include <memory>

namespace zq {

class TrayMenu;

class TrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(QIcon icon, QObject* parent = nullptr);
    ~TrayIcon() override;

    // Whether the desktop has a notification area to put the icon in.
    static bool isAvailable();

    // Places the icon (removing one already placed first).
    void AddTrayIcon();
    // Takes the icon away; nothing happens when none is placed.
    void RemoveTrayIcon();
    bool isInstalled() const { return m_icon != nullptr; }

    // The placed icon (null when none is): its activated() signal is what the desktop
    // delivers for clicks.
    QSystemTrayIcon* icon() const { return m_icon.get(); }
    TrayMenu* menu() const { return m_menu.get(); }

signals:
    // A double click on the icon: show the main window when hidden, hide it when shown.
    void toggleWindowRequested();
    // "E&xit" was chosen from the menu.
    void exitRequested();

private:
    void TrayWindowProc(QSystemTrayIcon::ActivationReason reason);

    QIcon m_image;
    std::unique_ptr<TrayMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
};

} // namespace zq
