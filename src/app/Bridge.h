// The running bridge: start-up, window activation, the serial receive handler that turns
// received characters into request lines, the request box, and the exit sequence. It owns
// every core object; the desktop shell only shows them and calls these operations.
#pragma once

#include "app/BridgeHealth.h"
#include "app/MainWindowState.h"
#include "app/SerialLinkSetup.h"
#include "base/PlatformIni.h"
#include "hostlink/ActivityLog.h"
#include "hostlink/Dispatcher.h"
#include "hostlink/ReplyChannel.h"
#include "lookups/LookupClient.h"
#include "model/ResultGrid.h"
#include "payments/ICVerifyBridge.h"
#include "platform/MachineRoot.h"
#include "platform/Registry.h"
#include "protocols/ftp/CurlFtpControl.h"
#include "serial/SerialComm.h"
#include "settings/OptionsHolder.h"
#include "settings/SettingsStore.h"
#include "transfers/EdiTransfer.h"
#include "transfers/FtpEngine.h"

#include <QLockFile>
#include <QObject>
#include <QTimer>
#include <memory>

namespace zq {

class MessageSink;

struct BridgeConfig {
    QString rootDir;
    QString portOverride;       // --port: a device, "pty" or "stdio"; empty for [ports]
    QString executableBaseName = QStringLiteral("zevoqln");
    QString version;            // "major.minor.revision"
};

class Bridge : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxLineLength = 64 * 1024;
    // How long an exit waits for a short request being served (well inside a service
    // manager's stop time-out).
    static constexpr int ExitGraceMs = 30000;

    Bridge(BridgeConfig config, MessageSink& messages, QObject* parent = nullptr);
    ~Bridge() override;

    // The start-up steps. False when another instance serves the same root: the caller
    // ends the process with status 1.
    bool start();
    // The window activation steps (run at every activation of the main window, and once at
    // start-up when no window is shown).
    void activate();
    // Runs the request box's text as a local request; refused while a request runs.
    void RunRequestBox();
    // The Refresh button: runs the request box when it is not empty.
    void btRefresh_Click();
    // Asks for confirmation, then closes down. Returns false when the operator declined.
    // A short host request being served finishes first (at most ExitGraceMs) and its reply
    // goes out; a transfer being served is cancelled instead, and a local request or the card
    // processor's start request is abandoned. Asked again meanwhile, it ends at once.
    bool exitSequence();
    // Loads the stored settings again, as Apply does (SIGHUP); a request being served
    // finishes first.
    void reloadSettings();

    bool isServing() const { return m_serving; }

    MainWindowState& window() { return m_window; }
    ResultGrid& grid() { return m_grid; }
    SerialComm& serial() { return m_serial; }
    OptionsHolder& options() { return m_options; }
    ICVerifyBridge& icverify() { return m_icverify; }
    LookupClient& lookups() { return m_lookups; }
    const MachineRoot& root() const { return m_root; }

signals:
    // Start-up passed the single-instance check and every core object exists: the shell
    // places its icon now, before the rest of start-up.
    void running();
    // The program should end now with this status (after a confirmed exit).
    void finished(int status);
    // A request line is about to be served: whatever reload or exit was asked for before it
    // must be delivered now (SignalWatcher::deliverPending), not after it.
    void takingRequest();

private:
    void SaxComm1_OnComm(int kind);
    void OnSerialLine(const QString& line);
    void serve(QString& sArg);
    // After a request: a pending exit or reload, then the lines that came meanwhile.
    void afterRequest();
    // With standard input ended and every complete line served, the program ends.
    void endIfInputDone();
    // Closes the link (its queued bytes leave first) and ends the program with status 0;
    // viaLoop: the signal goes out from the event loop.
    void closeDown(bool viaLoop);
    // A serial transfer or an FTP command runs.
    bool transferRunning();
    // Cancels what runs and ends the process at once.
    [[noreturn]] void exitMidRequest(const QString& why);
    // How the dispatcher's requests show in the window's state.
    RequestDisplay requestDisplay();
    void readLine(char c);
    // A progress line of a file transfer: a status line on stderr and the window's progress box.
    void showProgress(const QString& text);

    BridgeConfig m_config;
    MessageSink& m_messages;
    MachineRoot m_root;
    PlatformIni m_ini;
    QLockFile m_instanceLock;
    MainWindowState m_window;
    ResultGrid m_grid;
    SerialComm m_serial;
    ActivityLog m_log;
    ReplyChannel m_replies;
    // Each part is built here, in this order, before start-up: none of them touches the
    // machine (the hive is read at the first setting, the card processor starts at the
    // activation), so a second instance can be turned away by start() first.
    std::unique_ptr<Registry> m_registry;
    SettingsStore m_store;
    SerialLinkSetup m_linkSetup;
    OptionsHolder m_options;
    LookupClient m_lookups;
    ICVerifyBridge m_icverify;
    CurlFtpControl m_ftpControl;
    FtpEngine m_ftp;
    EdiTransfer m_transfer;
    Dispatcher m_dispatcher;
    BridgeHealth m_health;
    QString m_lineBuffer;          // characters received since the last line feed
    bool m_serving = false;        // a request is being served
    bool m_servingLocal = false;   // ... and it is a local one (start-up, Refresh)
    bool m_activating = false;     // the activation steps run (the card processor's start)
    bool m_discardingLine = false; // the current line passed MaxLineLength
    bool m_exitConfirmed = false;
    bool m_reloadPending = false;  // asked for while a request was served
    bool m_afterRequestDue = false; // a request ended; afterRequest() takes the next line
    QTimer m_exitTimer;            // bounds an exit's wait for the request being served
};

} // namespace zq
