// The FTP session engine: login, directory check, upload or download, status texts and
// the outcome row, all driven through the transfer control while events keep flowing.
#include "transfers/FtpEngine.h"

#include "base/PumpUntil.h"
#include "model/PathHelpers.h"
#include "platform/MachineRoot.h"
#include "protocols/ftp/FtpControl.h"
#include "settings/SettingsReader.h"

#include <QFile>

namespace zq {

FtpEngine::FtpEngine(FtpControl& control, SettingsReader& settings, const MachineRoot& root,
                     QString groupServer, QObject* parent)
    : QObject(parent), m_control(control), m_settings(settings), m_root(root),
      m_groupServer(std::move(groupServer))
{
}

// A "BC" upload is renamed before the group-server check, so it never gets the SAN in front, even
// when its server is the group server.
QString FtpEngine::RemoteFileName(const QString& baseName, const QString& targetCode, const QString& server,
                                  const QString& groupServer, const QString& san, const QDate& today)
{
    // section(".", 0, 0) keeps the text before the first dot. "SALES.DAT" becomes "SALES_" + the
    // date as yyyyMMdd + ".dat", "A.B.C" becomes "A_" + date + ".dat", and a name with no dot is
    // kept whole.
    if (targetCode == QLatin1String("BC"))
        return baseName.section(QLatin1Char('.'), 0, 0) + QLatin1Char('_') + today.toString(QStringLiteral("yyyyMMdd"))
            + QStringLiteral(".dat");
    // The match is exact string equality, with no trimming or case folding. With san "1234567",
    // "X.DAT" becomes "1234567X.DAT"; an empty san leaves the name unchanged.
    if (server == groupServer)
        return san + baseName;
    return baseName;
}

QString FtpEngine::ediSend(const QString& login, const QString& password, const QString& server,
                           const QString& localPath, const QString& directory, const QString& targetCode)
{
    // Anything the control is still running is cancelled first, so the login below starts a fresh
    // command under the 15-second request time-out.
    m_control.cancel();
    m_control.setRequestTimeout(kRequestTimeoutSeconds);
    // Login and password are trimmed here. The server is trimmed only in start, where the session
    // is built, and the directory wherever it is used.
    const Target target{login.trimmed(), password.trimmed(), server, directory};

    if (const Outcome opened = openDirectory(target); !opened)
        return fail(opened.error());

    const QString baseName = Basename(localPath, QStringLiteral("\\"));
    setStatus(QStringLiteral("Sending File ") + baseName);
    // SAN is read from the settings only for the group server, the one case where RemoteFileName
    // uses it.
    const QString san = server == m_groupServer ? m_settings.setting(Setting::SAN) : QString();
    const QString remoteName = RemoteFileName(baseName, targetCode, server, m_groupServer, san, QDate::currentDate());
    // The path is mapped only after the directory check, so a path off drive C is reported after a
    // login has already happened.
    const auto localFile = m_root.mapPath(localPath);
    if (!localFile)
        return fail(QStringLiteral("Path not on drive C: ") + localPath);
    const FtpCommand put = FtpCommand::put(*localFile, directory.trimmed() + QLatin1Char('/') + remoteName);
    // This runs without a session, so the put goes over the session openDirectory just logged in
    // with.
    if (const Outcome sent = run(false, target, put); !sent)
        return fail(sent.error());

    setStatus(QStringLiteral("FTP Complete"));
    emit statusRow(QStringLiteral("211"), QStringLiteral("Transmit OK"));
    return {};
}

QString FtpEngine::ediRcv(const QString& login, const QString& password, const QString& server,
                          const QString& localPath, const QString& directory, const QString&)
{
    const QString fileName = Basename(localPath, QStringLiteral("\\"));
    const auto localFile = m_root.mapPath(localPath);
    // The old local file is deleted before any login, so every later failure leaves nothing at
    // localPath.
    if (localFile)
        QFile::remove(*localFile);
    m_control.cancel();
    m_control.setRequestTimeout(kRequestTimeoutSeconds);
    const Target target{login.trimmed(), password.trimmed(), server, directory};

    if (const Outcome opened = openDirectory(target); !opened)
        return fail(opened.error());

    setStatus(QStringLiteral("Receiving File ") + fileName);
    if (!localFile)
        return fail(QStringLiteral("Path not on drive C: ") + localPath);
    if (const Outcome received = run(false, target, FtpCommand::get(fileName, *localFile)); !received)
        return fail(received.error());

    // The status line shows the control's own response text here rather than a fixed message.
    setStatus(m_control.responseInfo());
    emit statusRow(QStringLiteral("211"), QStringLiteral("Receive OK"));
    return {};
}

Outcome FtpEngine::openDirectory(const Target& target)
{
    setStatus(QStringLiteral("Logging in to ") + target.server);
    // The login travels with the cd command: it is the only command in a run that starts a new
    // session.
    if (const Outcome started = start(true, target, FtpCommand::cd(target.directory.trimmed())); !started)
        return started;
    setStatus(QStringLiteral("Changing to Dir ") + target.directory);
    if (const Outcome changed = await(); !changed)
        return changed;

    // The pwd reply is collected in chunks and passed through RelPath before it is compared with
    // the trimmed directory.
    if (const Outcome asked = run(false, target, FtpCommand::pwd()); !asked)
        return asked;
    ediGetResponse();
    ediWait();
    const QString current = RelPath(m_sFtpResponse, QStringLiteral("/"));
    // Only an exact match proves the upload lands where it is meant to.
    if (target.directory.trimmed() != current.trimmed())
        return Outcome::failure(QStringLiteral("Server reports directory ") + current + QStringLiteral(" instead of ")
                                + target.directory.trimmed());
    return Outcome::success();
}

Outcome FtpEngine::start(bool withSession, const Target& target, const FtpCommand& command)
{
    // Without a session the command runs on whatever session the control already has open.
    if (!withSession)
        return m_control.execute(std::nullopt, command);
    return m_control.execute(FtpSession{target.server.trimmed(), target.login, target.password}, command);
}

Outcome FtpEngine::await()
{
    ediWait();
    // Response code 0 counts as success. A failure carries the control's response text, or "FTP
    // error <code>" when that text is empty.
    if (m_control.responseCode() == 0)
        return Outcome::success();
    const QString info = m_control.responseInfo();
    return Outcome::failure(info.isEmpty() ? QStringLiteral("FTP error ") + QString::number(m_control.responseCode()) : info);
}

Outcome FtpEngine::run(bool withSession, const Target& target, const FtpCommand& command)
{
    if (const Outcome started = start(withSession, target, command); !started)
        return started;
    return await();
}

void FtpEngine::ediWait()
{
    // The control ends a command that stalls for the request time-out (an upload for twice
    // that); this bound only backs that up, so it restarts whenever the control reports
    // something.
    const int quietBoundMs = (2 * kRequestTimeoutSeconds + 10) * 1000;
    // Each pass pumps events for up to 40 s ((2 × 15 + 10) × 1000 ms) and listens for stateChanged
    // only during that pass. Any signal ends the pass and starts a fresh window; a silent window
    // cancels the command. The loop then repeats until the control is idle.
    while (m_control.stillExecuting()) {
        bool activity = false;
        const auto connection = connect(&m_control, &FtpControl::stateChanged, this, [&activity] { activity = true; });
        PumpUntil([&] { return activity || !m_control.stillExecuting(); }, quietBoundMs);
        disconnect(connection);
        if (!activity && m_control.stillExecuting())
            m_control.cancel();
    }
}

void FtpEngine::ediGetResponse()
{
    // The first chunk is read before the buffer is cleared. Reading stops at the first empty
    // chunk, and events are pumped between reads.
    QString chunk = m_control.getChunk(kChunkSize);
    PumpPending();
    m_sFtpResponse.clear();
    do {
        m_sFtpResponse += chunk;
        PumpPending();
        chunk = m_control.getChunk(kChunkSize);
    } while (!chunk.isEmpty());
}

QString FtpEngine::fail(const QString& description)
{
    // The same text goes to the status line and to the "992" row, and "Fail" is what the callers
    // return.
    setStatus(description);
    emit statusRow(QStringLiteral("992"), description);
    return QStringLiteral("Fail");
}

void FtpEngine::setStatus(const QString& text)
{
    emit cmStatusChanged(text);
}

} // namespace zq
