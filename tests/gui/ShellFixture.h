// A bridge for the desktop shell's tests, in-process: a temporary machine root whose
// services all refuse (127.0.0.1:1), the host link on a pseudo-terminal, message boxes
// answered by the test, and the desktop shell over it.
#pragma once

#include "app/Bridge.h"
#include "gui/DesktopShell.h"
#include "gui/MessageBoxes.h"
#include "support/PtyPair.h"

#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace zq::test {

class ShellFixture {
public:
    // The shell as it is with a notification area (true) or without one (false).
    explicit ShellFixture(bool trayAvailable = true);
    ~ShellFixture();

    // Bridge::start(): single instance, icon, start-up request.
    bool start();

    Bridge& bridge() { return *m_bridge; }
    DesktopShell& shell() { return *m_shell; }
    MessageBoxes& messages() { return m_messages; }
    PtyPair& host() { return m_host; }
    QString root() const { return m_root.path(); }
    // The texts of the activity log's records, without their date and time.
    QStringList logTexts() const;

private:
    QTemporaryDir m_root;
    PtyPair m_host;
    MessageBoxes m_messages;
    std::unique_ptr<Bridge> m_bridge;
    std::unique_ptr<DesktopShell> m_shell;
};

} // namespace zq::test
