#include "app/Bridge.h"

#include "app/MessageSink.h"
#include "platform/BridgeInstance.h"
#include "platform/CardProcessor.h"
#include "platform/Console.h"
#include "transfers/KeptFile.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zq {

namespace {
const char kExitQuestion[] = "Are you sure, this will terminate the application?";
} // namespace

Bridge::Bridge(BridgeConfig config, MessageSink& messages, QObject* parent)
    : QObject(parent), m_config(std::move(config)), m_messages(messages), m_root(m_config.rootDir),
      m_ini(PlatformIni::load(m_root.iniPath())), m_instanceLock(m_root.lockPath()),
      m_serial(m_ini), m_log(m_root, m_config.executableBaseName, LogRotation::fromIni(m_ini)),
      m_replies(m_grid, m_serial, m_log), m_registry(Registry::open(m_root)),
      m_store(*m_registry, fixedPubTrackFtp(m_ini)), m_linkSetup(m_serial),
      m_options(m_store, m_linkSetup, fixedPubTrackFtp(m_ini)),
      m_lookups(m_grid, m_options, m_ini), m_icverify(m_root, *m_registry, m_ini),
      m_ftpControl(CurlFtpControl::Options{m_ini.value(QStringLiteral("tls"), QStringLiteral("cafile")),
                                           m_ini.value(QStringLiteral("ssh"), QStringLiteral("known_hosts")),
                                           m_ini.value(QStringLiteral("ssh"), QStringLiteral("identity"))}),
      m_ftp(m_ftpControl, m_options, m_root, groupFtpHost(m_ini)),
      m_transfer(EdiTransferDeps{m_store, m_grid,
                                 [this](const QString& sArg) { m_replies.SendGridToHost(sArg, true); },
                                 [this](const QString& text) { m_window.setCmStatus(text); }, m_serial, m_root, m_ftp,
                                 groupFtpHost(m_ini), collectionFtpHost(m_ini), m_log.path()}),
      m_dispatcher(DispatcherDeps{requestDisplay(), m_grid, m_replies, m_log, m_serial, m_options, m_lookups, m_icverify,
                                  &m_transfer}),
      m_health(m_config.version, BridgeParts{m_serial, m_lookups, m_icverify, m_log, m_grid, m_root, m_ini})
{
    m_serial.setDeviceOverride(m_config.portOverride);
    m_replies.setSentObserver([this] { m_health.replySent(); });
    m_lookups.setTransactionIdFile(m_root.dir() + QStringLiteral("/zevoqln.txid"));
    connect(&m_lookups, &LookupClient::notice, this, [](const QString& text) { PrintStatus(text); });
    connect(&m_serial, &SerialComm::opened, this, [](const QString& device, const QString& settings) {
        PrintStatus(QStringLiteral("host link open on %1 (%2)").arg(device, settings));
    });
    connect(&m_serial, &SerialComm::closed, this, [this](const QString& device, const QString& reason) {
        PrintStatus(QStringLiteral("host link on %1 closed: %2").arg(device, reason));
        if (m_serial.isReopening())
            PrintStatus(QStringLiteral("host link on %1: trying to open it again every %2 s")
                            .arg(device).arg(SerialComm::ReopenIntervalMs / 1000));
    });
    connect(&m_serial, &SerialComm::reopened, this, [](const QString& device, const QString& settings) {
        PrintStatus(QStringLiteral("host link back on %1 (%2)").arg(device, settings));
    });
    connect(&m_serial, &SerialComm::openFailed, this, [](const QString& device, const QString& reason) {
        PrintStatus(QStringLiteral("host link failed to open on %1: %2").arg(device, reason));
    });
    connect(&m_serial, &SerialComm::OnComm, this, &Bridge::SaxComm1_OnComm);
    connect(&m_serial, &SerialComm::transferTrafficDiscarded, this, [this] {
        PrintStatus(QStringLiteral("file-transfer data outside a transfer discarded"));
        m_lineBuffer.clear();
        m_discardingLine = false;
    });
    connect(&m_options, &OptionsHolder::lBaudChanged, &m_window, &MainWindowState::setLBaud);
    connect(&m_options, &OptionsHolder::setupsUpdated, this,
            [this] { m_messages.inform(MessageSink::Icon::Information, QStringLiteral("Setups Updated")); });
    connect(&m_options, &OptionsHolder::applyFailed, this,
            [this](const QString& error) { m_messages.inform(MessageSink::Icon::Critical, error); });
    connect(&m_options, &OptionsHolder::refreshRequested, this, &Bridge::btRefresh_Click);
    connect(&m_ftp, &FtpEngine::cmStatusChanged, &m_window, &MainWindowState::setCmStatus);
    // A failed FTP command is said on stderr too: the host's 992 row is not where an operator looks.
    connect(&m_ftp, &FtpEngine::statusRow, this, [](const QString& code, const QString& text) {
        if (code != QLatin1String("211"))
            PrintStatus(QStringLiteral("FTP failed: ") + text);
    });
    connect(&m_icverify, &ICVerifyBridge::progressStringChanged, &m_window, &MainWindowState::setTxtProgressString);
    connect(&m_serial, &SerialComm::xferProgress, this, &Bridge::showProgress);
    connect(&m_ftpControl, &FtpControl::progressLine, this, &Bridge::showProgress);
    connect(&m_serial, &SerialComm::endOfInput, this, [this] {
        PrintStatus(QStringLiteral("host link on %1: end of input").arg(m_serial.deviceName()));
        endIfInputDone();
    });
    // While an exit waits for the request being served, a transfer that starts is
    // cancelled instead: it could run for minutes.
    connect(&m_serial, &SerialComm::xferStatusChanged, this, [this] {
        if (m_exitConfirmed && m_serving && transferRunning())
            exitMidRequest(QStringLiteral("transfer cancelled"));
    });
    connect(&m_ftpControl, &FtpControl::stateChanged, this, [this] {
        if (m_exitConfirmed && m_serving && transferRunning())
            exitMidRequest(QStringLiteral("transfer cancelled"));
    });
    m_exitTimer.setSingleShot(true);
    m_exitTimer.setInterval(ExitGraceMs);
    connect(&m_exitTimer, &QTimer::timeout, this, [this] {
        if (m_serving)
            exitMidRequest(QStringLiteral("the request did not end within %1 s").arg(ExitGraceMs / 1000));
    });
}

void Bridge::showProgress(const QString& text)
{
    PrintStatus(text);
    m_window.setTxtProgressString(text);
}

Bridge::~Bridge() = default;

RequestDisplay Bridge::requestDisplay()
{
    return RequestDisplay{
        [this](const QString& line) { m_window.setLstRequest(line); },
        [this](const QString& item) { m_window.setIsbnLabel(item); },
        [this] {
            m_window.setRefreshEnabled(true);
            m_window.setCmStatus(QStringLiteral("READY"));
        },
    };
}

bool Bridge::start()
{
    QDir().mkpath(m_root.dir()); // for the lock; on Windows drive C is not inside it
    QDir().mkpath(m_root.driveC());
    if (const std::optional<QString> problem = LockRecordProblem(m_root.lockPath())) {
        m_messages.inform(MessageSink::Icon::Critical,
                          QStringLiteral("the instance lock %1 is no bridge's (%2): remove it")
                              .arg(QDir::toNativeSeparators(m_root.lockPath()), *problem));
        return false;
    }
    m_instanceLock.setStaleLockTime(0);
    errno = 0;
    bool locked = m_instanceLock.tryLock(0);
    // A record that names a live process of this program (its id given anew after a power
    // cut) is no bridge unless that process holds the file's lock too: removing a stale lock
    // fails while a holder has it.
    if (!locked && m_instanceLock.error() == QLockFile::LockFailedError && m_instanceLock.removeStaleLockFile()) {
        errno = 0;
        locked = m_instanceLock.tryLock(0);
    }
    if (!locked) {
        const int reason = errno;
        // Only a lock another process holds means a bridge runs; a lock that cannot be
        // written (a full disk, a file-size limit, no rights) is said as what it is.
        // A lock left by a bridge that has ended was removed above, unless its folder is
        // read-only to this user.
        const bool held = m_instanceLock.error() == QLockFile::LockFailedError;
        if (held && RunningBridge(m_root.lockPath()) == 0 && !QFileInfo(m_root.dir()).isWritable())
            m_messages.inform(MessageSink::Icon::Critical,
                              QStringLiteral("the instance lock %1 is left by a bridge that has ended and cannot be "
                                             "removed: Permission denied")
                                  .arg(QDir::toNativeSeparators(m_root.lockPath())));
        else if (held)
            m_messages.inform(MessageSink::Icon::Critical, m_config.executableBaseName + QStringLiteral(" Already Running"));
        else
            m_messages.inform(MessageSink::Icon::Critical,
                              QStringLiteral("the instance lock %1 cannot be written: %2")
                                  .arg(QDir::toNativeSeparators(m_root.lockPath()),
                                       m_instanceLock.error() == QLockFile::PermissionError
                                           ? QStringLiteral("Permission denied")
                                           : reason != 0 ? QString::fromLocal8Bit(std::strerror(reason))
                                                         : QStringLiteral("unknown error")));
        return false;
    }
    // A hive that exists but cannot be read would leave the bridge serving on defaults.
    if (const Outcome readable = m_registry->readable(); !readable) {
        m_messages.inform(MessageSink::Icon::Critical, readable.error());
        return false;
    }
    // A receive killed mid-file leaves the file it would have replaced aside: back it goes.
    if (const KeptFile::Leftover kept = KeptFile::restoreLeftover(m_root.keptNotePath(), m_root.driveC()); !kept.path.isEmpty())
        PrintStatus(kept.error.isEmpty()
                        ? QStringLiteral("%1 put back: a receive that replaced it did not end")
                              .arg(QDir::toNativeSeparators(kept.path))
                        : QStringLiteral("%1 cannot be put back after a receive that did not end: %2")
                              .arg(QDir::toNativeSeparators(kept.path), kept.error));
    emit running();
    m_health.start();

    m_window.setVersionLabel(QStringLiteral("ZEVO QLN Version ") + m_config.version);
    m_grid.InitGrid(ResultGrid::StockLayout);
    // The options load opens the host link first, so the host has its gateway at once
    // whatever the services do; what it sends meanwhile waits for the start-up to end.
    m_options.frmOptions();
    activate();
    RunRequestBox();
    return true;
}

void Bridge::activate()
{
    m_dispatcher.JustInit = true;
    m_window.setWindowVisible(false);
    // The card processor's start request may wait its whole time-out. Host lines stay in the
    // receive buffer meanwhile: a card request must not go out inside that wait.
    m_activating = true;
    m_icverify.Activate();
    m_activating = false;
}

void Bridge::btRefresh_Click()
{
    if (!m_window.lstRequest().isEmpty())
        RunRequestBox();
}

void Bridge::RunRequestBox()
{
    if (m_serving)
        return;
    m_window.setExitEnabled(true);
    m_window.setRefreshEnabled(false);
    QString sArg = m_window.lstRequest();
    try {
        serve(sArg);
    } catch (const std::exception& e) {
        m_window.setWindowVisible(true);
        m_messages.inform(MessageSink::Icon::Critical, QString::fromLocal8Bit(e.what()));
        m_window.setExitEnabled(true);
    }
    m_window.setRefreshEnabled(true);
}

void Bridge::serve(QString& sArg)
{
    m_serving = true;
    m_servingLocal = !sArg.isEmpty();
    m_window.setRefreshEnabled(false);
    struct Done {
        Bridge* b;
        ~Done()
        {
            b->m_serving = false;
            b->m_servingLocal = false;
            // The reply has been written; what comes next runs from the event loop, after
            // the port has had a chance to send it: a pending reload first, then the next
            // line already waiting.
            b->m_afterRequestDue = true;
            QTimer::singleShot(0, b, &Bridge::afterRequest);
        }
    } done{this};
    m_dispatcher.DispatchRequest(sArg);
}

void Bridge::afterRequest()
{
    m_afterRequestDue = false;
    if (m_serving)
        return;
    if (m_exitConfirmed) {
        closeDown(true);
        return;
    }
    // A reload asked for meanwhile applies before the next request is taken.
    if (m_reloadPending)
        reloadSettings();
    // Characters that arrived while the request ran wait in the receive buffer; serve them
    // now, in order.
    if (m_serial.InBufferCount() > 0)
        SaxComm1_OnComm(SerialComm::ComEvReceive);
    else
        endIfInputDone();
}

void Bridge::endIfInputDone()
{
    // Standard input ended: every complete line has been served, and the program ends.
    if (!m_serving && m_serial.inputHasEnded() && m_serial.InBufferCount() == 0 && !m_exitConfirmed) {
        PrintStatus(QStringLiteral("end of input: exiting"));
        m_exitConfirmed = true;
        closeDown(true);
    }
}

void Bridge::closeDown(bool viaLoop)
{
    m_exitTimer.stop();
    if (m_serial.PortOpen())
        (void)m_serial.setPortOpen(false); // closing cannot fail; what is queued leaves first
    m_health.stop();
    // At start-up the event loop may not run yet: it would miss the signal.
    if (viaLoop)
        QTimer::singleShot(0, this, [this] { emit finished(0); });
    else
        emit finished(0);
}

void Bridge::SaxComm1_OnComm(int kind)
{
    // While a request is served, new characters stay buffered: requests never nest.
    if (kind != SerialComm::ComEvReceive || m_serving || m_activating || m_afterRequestDue)
        return;
    while (m_serial.InBufferCount() > 0 && !m_serving && !m_afterRequestDue && !m_exitConfirmed) {
        const QByteArray c = m_serial.Input();
        if (c.isEmpty())
            break;
        readLine(c.at(0));
    }
    endIfInputDone();
}

void Bridge::readLine(char c)
{
    if (c == '\r')
        return;
    if (c == '\n') {
        const bool discarded = m_discardingLine;
        m_discardingLine = false;
        if (!discarded)
            OnSerialLine(m_lineBuffer);
        m_lineBuffer.clear();
        return;
    }
    if (m_discardingLine)
        return;
    if (m_lineBuffer.size() >= MaxLineLength) {
        PrintStatus(QStringLiteral("request line longer than %1 characters discarded").arg(MaxLineLength));
        m_lineBuffer.clear();
        m_discardingLine = true;
        return;
    }
    m_lineBuffer.append(QChar::fromLatin1(c));
}

void Bridge::OnSerialLine(const QString& line)
{
    emit takingRequest();
    if (m_exitConfirmed)
        return;
    m_health.requestArrived(line); // before line, the receive buffer, is cleared
    m_dispatcher.sRequestLine = line;
    m_lineBuffer.clear();
    m_dispatcher.bRequestPending = true;
    QString sArg;
    try {
        serve(sArg);
    } catch (const std::exception& e) {
        PrintStatus(QStringLiteral("request failed: %1").arg(QString::fromLocal8Bit(e.what())));
    }
    m_health.requestServed();
}

void Bridge::reloadSettings()
{
    if (m_serving) {
        if (!m_reloadPending)
            PrintStatus(QStringLiteral("settings reload waits for the request being served"));
        m_reloadPending = true;
        return;
    }
    m_reloadPending = false;
    if (const Outcome readable = m_registry->readable(); !readable) {
        PrintStatus(readable.error() + QStringLiteral("; keeping the settings in use"));
        return;
    }
    m_linkSetup.reload(m_options);
    m_health.settingsReloaded();
    PrintStatus(QStringLiteral("settings reloaded from %1").arg(m_root.hivePath()));
}

bool Bridge::exitSequence()
{
    if (m_exitConfirmed) {
        // Asked again while a request finishes: end now.
        if (m_serving)
            exitMidRequest(QStringLiteral("asked again to exit"));
        return true;
    }
    if (!m_messages.confirm(QString::fromLatin1(kExitQuestion), QStringLiteral("Terminate")))
        return false;
    m_exitConfirmed = true;
    // Nobody waits for the card processor's start request or for a local request (start-up,
    // Refresh): they are abandoned at once.
    if (m_activating || m_servingLocal)
        exitMidRequest(m_activating ? QStringLiteral("the card processor's start request is abandoned")
                                    : QStringLiteral("the local request is abandoned"));
    if (!m_serving) {
        closeDown(false);
        return true;
    }
    if (transferRunning()) {
        exitMidRequest(QStringLiteral("transfer cancelled"));
        return true;
    }
    // A short request (a card payment, a lookup) finishes and its reply goes out first.
    PrintStatus(QStringLiteral("exiting once the request being served ends (at most %1 s)").arg(ExitGraceMs / 1000));
    m_exitTimer.start();
    return true;
}

bool Bridge::transferRunning()
{
    return m_serial.XferActive() != 0 || m_ftpControl.stillExecuting();
}

void Bridge::exitMidRequest(const QString& why)
{
    // A request's wait is still on the stack: nothing may resume after the close-down, so
    // the process ends here. A transfer is cancelled first: the host's program or the FTP
    // server is told, and a part received is removed.
    if (m_ftpControl.stillExecuting())
        m_ftpControl.cancel();
    m_serial.AbortTransfer();
    KeptFile::restoreAll(); // a file the transfer would have replaced goes back
    if (m_serial.PortOpen())
        (void)m_serial.setPortOpen(false); // closing cannot fail; the cancel leaves first
    m_health.stop();
    CardProcessor::endAllAtExit(); // _Exit runs no clean-up: the processor would be orphaned
    PrintStatus(QStringLiteral("exiting while a request was being served: %1").arg(why));
    std::fflush(stderr);
    std::_Exit(0);
}

} // namespace zq
