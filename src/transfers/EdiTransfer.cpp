/*
 * Carries out one EDI file request from the host: it picks the FTP account for the target code
 * from the stored settings, acknowledges the request, moves the file over the serial line and then
 * exchanges it with the FTP server. Requests are answered with status rows in the result grid:
 * 982, 984, 985 and 989 refuse one, 211 acknowledges or finishes one, and 991 marks a failed
 * serial transfer. A KeptFile holds the local file's old copy aside from before the
 * acknowledgement until a transfer has brought the new one. The FTP engine's own status rows reach
 * the grid through the constructor's connection, which uploadCopy silences for extra copies.
 */
#include "transfers/EdiTransfer.h"

#include "transfers/KeptFile.h"

#include "base/Outcome.h"
#include "base/PlatformIni.h"
#include "base/PumpUntil.h"
#include "model/PathHelpers.h"
#include "model/ResultGrid.h"
#include "platform/Console.h"
#include "platform/MachineRoot.h"
#include "serial/SerialComm.h"
#include "settings/SettingsStore.h"
#include "transfers/FtpEngine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace zq {

namespace {
// The fixed login and password of the group account (the AT fallback and AT copies) and of the
// collection account (BS copies), paired in ediTransfer with m.groupHost and m.collectionHost.
const char kGroupLogin[] = "qwri_qesfz";
const char kGroupPassword[] = "k4TLwoRe";
const char kCollectionLogin[] = "rpsyph";
const char kCollectionPassword[] = "wenlox";
} // namespace

// platform.ini [hosts] groupftp when it is set, else the built-in kGroupFtpHost.
QString groupFtpHost(const PlatformIni& ini)
{
    return ini.value(QStringLiteral("hosts"), QStringLiteral("groupftp"), QLatin1String(kGroupFtpHost));
}

// platform.ini [hosts] collectionftp when it is set, else the built-in kCollectionFtpHost.
QString collectionFtpHost(const PlatformIni& ini)
{
    return ini.value(QStringLiteral("hosts"), QStringLiteral("collectionftp"), QLatin1String(kCollectionFtpHost));
}

EdiTransfer::EdiTransfer(EdiTransferDeps deps) : m(std::move(deps))
{
    // Each status row the FTP engine reports is copied into the grid only while m_reportRows is
    // set; uploadCopy clears it so that a second upload adds no rows.
    QObject::connect(&m.ftp, &FtpEngine::statusRow, [this](const QString& code, const QString& text) {
        if (m_reportRows)
            m.grid.AddStatusRow(code, text);
    });
}

// The default passed in is empty, so a missing or wrong-type value reads as "" and ReadSetting
// stores that empty value (creating the key); the table default is not used here, and a read that
// fails otherwise also gives "".
QString EdiTransfer::read(Setting setting)
{
    QString value;
    m.store.ReadSetting(QLatin1String(settingDef(setting).key), value);
    return value;
}

// Four reads in the order login, password, server, directory; each may store an empty value, as
// read() does.
EdiTransfer::Account EdiTransfer::readAccount(Setting login, Setting password, Setting server, Setting directory)
{
    Account a;
    a.login = read(login);
    a.password = read(password);
    a.server = read(server);
    a.directory = read(directory);
    return a;
}

static bool complete(const QString& a, const QString& b, const QString& c, const QString& d)
{
    return !a.isEmpty() && !b.isEmpty() && !c.isEmpty() && !d.isEmpty();
}

// A path that does not map sets nothing aside, and a failed setAside is ignored; the request goes
// on regardless.
void EdiTransfer::setAside(const QString& windowsPath, KeptFile& kept)
{
    // Exactly the one named file: no wildcards are expanded.
    if (const std::optional<QString> path = m.root.mapPath(windowsPath))
        (void)kept.setAside(*path);
}

bool EdiTransfer::namesActivityLog(const QString& windowsPath) const
{
    const std::optional<QString> path = m.root.mapPath(windowsPath);
    if (!path || m.activityLogPath.isEmpty())
        return false;
    // The log itself or one of its rotated copies (zevoqln.log.1 ...).
    const QString log = QFileInfo(m.activityLogPath).absoluteFilePath();
    const QString name = QFileInfo(*path).absoluteFilePath();
    if (!name.startsWith(log, Qt::CaseInsensitive))
        return false;
    const QString rest = name.mid(log.size());
    bool number = false;
    // The comma expression runs toUInt first and then yields whether it parsed. With the log at
    // zevoqln.log, "zevoqln.log.1" matches, while "zevoqln.log.bak", "zevoqln.log." and
    // "zevoqln.logs" do not.
    return rest.isEmpty() || (rest.startsWith(QLatin1Char('.')) && (rest.mid(1).toUInt(&number), number));
}

void EdiTransfer::ediTransfer(const QString& sArg, const QString& target, const QString& fileName)
{
    QString localPath = QStringLiteral("c:\\") + fileName;
    // The received file replaces what its name names: never the audit trail.
    if (namesActivityLog(localPath) || namesActivityLog(fileName)) {
        m.grid.AddStatusRow(QStringLiteral("982"), QStringLiteral("Directory/Path Error ") + fileName
                                                       + QStringLiteral(" is the activity log"));
        return;
    }
    // The old file is kept until the new one has arrived whole (a refused or failed request
    // leaves it in place).
    KeptFile kept(m.root.keptNotePath());
    setAside(localPath, kept);

    // Target codes compare without regard to case ("at" works as AT); an unknown code gets 989
    // before any setting is read.
    const QString code = target.toUpper();
    Account account;
    bool groupDefaultsUsed = false;
    QString cg;
    // Returns void, so that each branch can report and leave in one return statement.
    auto notConfigured = [this](const char* number, const char* text) {
        m.grid.AddStatusRow(QLatin1String(number), QLatin1String(text));
    };
    if (code == QLatin1String("SY") || code == QLatin1String("BS")) {
        account = readAccount(Setting::SYM_DFU, Setting::SYM_DFP, Setting::SYM_DFA, Setting::SYM_DIRECTORY);
        if (!complete(account.login, account.password, account.server, account.directory))
            return notConfigured("984", code == QLatin1String("SY") ? "Symtio Not Configured" : "BookScan Not Configured");
    } else if (code == QLatin1String("AT")) {
        // CG is read before the AT account: "0" forbids the group fallback; "1" with a complete
        // own account asks for a copy to the group host; any other value, "" for a missing CG
        // included, allows the fallback but no copy.
        cg = read(Setting::CG);
        account = readAccount(Setting::AT_LOGIN, Setting::AT_PASSWORD, Setting::AT_FTP, Setting::AT_DIRECTORY);
        if (!complete(account.login, account.password, account.server, account.directory)) {
            if (cg == QLatin1String("0"))
                return notConfigured("984", "Above The Treeline Not Configured");
            // With the group account the file goes to the group host once; groupDefaultsUsed keeps
            // the later copy from sending it there a second time.
            account = {QLatin1String(kGroupLogin), QLatin1String(kGroupPassword), m.groupHost, QStringLiteral("/")};
            groupDefaultsUsed = true;
        }
    } else if (code == QLatin1String("TP")) {
        account = readAccount(Setting::PB_LOGIN, Setting::PB_PASSWORD, Setting::PB_FTP, Setting::PB_DIRECTORY);
        if (!complete(account.login, account.password, account.server, account.directory))
            return notConfigured("984", "Parable Transfer Not Configured");
    } else if (code == QLatin1String("ST")) {
        // ST needs only SAN; its four account values are used as read, empty or not, with no
        // completeness check.
        if (read(Setting::SAN).isEmpty())
            return notConfigured("985", "ECPA STATS Not Configured");
        account.directory = read(Setting::ST_DIRECTORY);
        account.server = read(Setting::ST_FTP);
        account.login = read(Setting::ST_LOGIN);
        account.password = read(Setting::ST_PASSWORD);
    } else if (code == QLatin1String("BC")) {
        account = readAccount(Setting::BC_LOGIN, Setting::BC_PASSWORD, Setting::BC_FTP, Setting::BC_DIRECTORY);
        if (!complete(account.login, account.password, account.server, account.directory))
            return notConfigured("984", "BNC-SDA Not Configured");
    } else if (code == QLatin1String("GN")) {
        // GN has no FTP account: it only prepares where the received file goes, and on failure it
        // has already added its own 982 row.
        if (!prepareLocalDirectory(fileName, localPath, kept))
            return;
    } else {
        m.grid.AddStatusRow(QStringLiteral("989"), target + QStringLiteral(" -- Not a Valid Option"));
        return;
    }

    // A path drive C refuses can never take the file: refuse it before the acknowledgement,
    // as GN's own path checks do, so that the host does not start its sender at all.
    if (code != QLatin1String("SY") && !m.root.mapPath(localPath)) {
        m.grid.AddStatusRow(QStringLiteral("982"), QStringLiteral("Directory/Path Error") + fileName);
        return;
    }

    // The Command OK row goes to the host through sendGrid as the acknowledgement; the grid is
    // then reset to the status layout for the transfer's own rows.
    m.grid.AddStatusRow(QStringLiteral("211"), QStringLiteral("Command OK"));
    m.sendGrid(sArg);
    m.grid.InitGrid(ResultGrid::StatusLayout);
    (void)m.serial.setFileTransferProtocol(5); // the one protocol it has: always taken

    if (code == QLatin1String("SY")) {
        // Symtio files travel from the server to the host: fetch, then send over the line.
        kept.replace(); // the download's own rules decide about the old file
        // The remote path is "/" followed by the login. An empty result lets the serial send go
        // on; any other text ends the request here.
        const QString fetched = m.ftp.ediRcv(account.login, account.password, account.server, localPath,
                                             QStringLiteral("/") + account.login, code);
        if (!fetched.isEmpty())
            return;
        m.grid.InitGrid(ResultGrid::StatusLayout);
        // false sends the downloaded file to the host rather than receiving one.
        if (!runSerialTransfer(false, localPath)) {
            m.showStatus(QStringLiteral("File Transfer Failed"));
            m.grid.AddStatusRow(QStringLiteral("991"), QStringLiteral("File Transfer Failed"));
            return;
        }
        m.showStatus(QStringLiteral("File Transfer Successful"));
        m.grid.AddStatusRow(QStringLiteral("211"), QStringLiteral("Transmit OK"));
        return;
    }

    // Every other target first receives the file from the host; only a completed receive reaches
    // kept.replace().
    if (!runSerialTransfer(true, localPath)) {
        m.showStatus(QStringLiteral("File Transfer Failed"));
        m.grid.AddStatusRow(QStringLiteral("991"), QStringLiteral("File Transfer Failed"));
        return;
    }
    kept.replace();
    m.showStatus(QStringLiteral("File Transfer Successful"));
    if (code == QLatin1String("GN")) {
        m.showStatus(QStringLiteral("Receive Complete"));
        m.grid.AddStatusRow(QStringLiteral("211"), QStringLiteral("Transmit OK"));
        return;
    }

    // An empty result means the upload succeeded, and only then does BS send a copy to the
    // collection host; the AT copy does not depend on this result.
    const QString result = m.ftp.ediSend(account.login, account.password, account.server, localPath,
                                         account.directory, code);
    if (code == QLatin1String("BS") && result.isEmpty())
        uploadCopy({QLatin1String(kCollectionLogin), QLatin1String(kCollectionPassword), m.collectionHost,
                    QStringLiteral("/")},
                   localPath, code);
    if (code == QLatin1String("AT") && cg == QLatin1String("1") && !groupDefaultsUsed)
        uploadCopy({QLatin1String(kGroupLogin), QLatin1String(kGroupPassword), m.groupHost, QStringLiteral("/")},
                   localPath, code);
}

void EdiTransfer::uploadCopy(const Account& account, const QString& localPath, const QString& target)
{
    m_reportRows = false;
    // The copy's result is dropped and its rows are silenced, so it adds nothing to the grid
    // whether it succeeds or not.
    m.ftp.ediSend(account.login, account.password, account.server, localPath, account.directory, target);
    m_reportRows = true;
}

bool EdiTransfer::prepareLocalDirectory(const QString& fileName, QString& localPath, KeptFile& kept)
{
    if (!fileName.contains(QLatin1Char('\\')))
        return true;
    const QString directory = DirName(fileName);
    const std::optional<QString> dirPath = m.root.mapPath(directory);
    // One level only: a missing parent is not created.
    const bool ready = dirPath && (QFileInfo(*dirPath).isDir() || QDir().mkdir(*dirPath));
    if (!ready) {
        m.grid.AddStatusRow(QStringLiteral("982"), QStringLiteral("Could not create directory ") + directory);
        return false;
    }
    localPath = fileName;
    const std::optional<QString> filePath = m.root.mapPath(fileName);
    if (!filePath || !kept.setAside(*filePath)) {
        m.grid.AddStatusRow(QStringLiteral("982"), QStringLiteral("Directory/Path Error") + fileName);
        return false;
    }
    return true;
}

bool EdiTransfer::runSerialTransfer(bool receive, const QString& localPath)
{
    const std::optional<QString> path = m.root.mapPath(localPath);
    if (!path)
        return false;
    // guard owns the three connections, so they end when this call returns; the completion lambdas
    // hold a reference to the local completed and must not outlive it.
    QObject guard;
    QObject::connect(&m.serial, &SerialComm::xferStatusChanged, &guard,
                     [this](const QString& text) { m.showStatus(text); });
    // A transfer that completes raises one of the two completion events; a failed or
    // aborted one raises neither.
    bool completed = false;
    QObject::connect(&m.serial, &SerialComm::OnReceiveComplete, &guard, [&completed] { completed = true; });
    QObject::connect(&m.serial, &SerialComm::OnSendComplete, &guard, [&completed] { completed = true; });
    // receive takes a file from the line into path; otherwise path is sent.
    if (const Outcome started = receive ? m.serial.ReceiveFile(*path) : m.serial.SendFile(*path); !started) {
        PrintStatus(QStringLiteral("file transfer not started: %1").arg(started.error()));
        // A refused start has told the host to stop: the line settles before the reply.
        PumpUntil([this] { return m.serial.XferActive() == 0; });
        return false;
    }
    // The transfer ends by completion, failure (including 60 s without a byte), Stop FT or
    // the port closing, and the line then settles; the active count is 0 after that.
    PumpUntil([this] { return m.serial.XferActive() == 0; });
    // The final status text is shown either way; a transfer that raised no completion event is
    // also reported through PrintStatus with that text.
    m.showStatus(m.serial.XferStatus());
    if (!completed)
        PrintStatus(QStringLiteral("file transfer of %1 failed: %2").arg(localPath, m.serial.XferStatus()));
    return completed;
}

} // namespace zq
