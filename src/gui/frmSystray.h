// The main window frmSystray: the result grid with its "LOADING ..." label, the item label,
// the version, the status line, the Configuration, Exit and Debug controls and the debug
// panel with the request box. It shows the bridge's state and calls the bridge's
// operations. Its visibility follows the window state the bridge keeps (the activation
// steps hide it); the close box only hides it while the program lives in the tray.
#pragma once

#include <QWidget>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace zq {

class Bridge;
class ResultGridView;

class frmSystray : public QWidget {
    Q_OBJECT
public:
    explicit frmSystray(Bridge& bridge, QWidget* parent = nullptr);

    // Shows the window (restoring it when minimised) and brings it forward, as the tray
    // does: the activation steps do not run, so it stays visible.
    void showFromTray();
    // The tray's double click: hides a window that is on screen, shows a hidden or
    // minimised one.
    void toggleFromTray();
    // The Exit button's handler: the exit sequence with its confirmation.
    void cmdExit_Click();
    // True (the default) while a tray icon can bring the window back: the close box hides
    // the window. False: the close box runs the exit sequence instead.
    void setHideOnClose(bool hide) { m_hideOnClose = hide; }
    // After a confirmed exit: the window closes for real.
    void unload();

signals:
    // "Configuration" was pressed (the request box is already cleared).
    void configurationRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildLeftPart();
    void buildRightColumn();
    QGroupBox* buildDebugPanel();
    void showState();
    void Command3_Click();
    void Check1_Click();

    Bridge& m_bridge;
    bool m_hideOnClose = true;
    bool m_unloading = false;

    ResultGridView* m_grd1 = nullptr;
    QLabel* m_isbn = nullptr;
    QLabel* m_loading = nullptr;
    QLabel* m_version = nullptr;
    QPushButton* m_configuration = nullptr;
    QPushButton* m_exit = nullptr;
    QCheckBox* m_debug = nullptr;
    QLabel* m_status = nullptr;
    QGroupBox* m_debugPanel = nullptr;
    QLineEdit* m_request = nullptr;
    QPushButton* m_refresh = nullptr;
    QLabel* m_baud = nullptr;
    QLineEdit* m_progress = nullptr;
};

} // namespace zq
