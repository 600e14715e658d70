// The tray icon's pop-up menu mnuSysTray: a single "E&xit" entry (mnuexit).
#pragma once

#include <QMenu>

namespace zq {

class TrayMenu : public QMenu {
    Q_OBJECT
public:
    explicit TrayMenu(QWidget* parent = nullptr);

    QAction* mnuexit() const { return m_exit; }

signals:
    // The operator chose "E&xit".
    void exitChosen();

private:
    QAction* m_exit;
};

} // namespace zq
