// The FTP session engine: login, directory check, upload or download, status texts and
// the outcome row, all driven through the transfer control while events keep flowing.
#include "transfers/FtpEngine.h"

#include "platform/MachineRoot.h"
#include "platform/PumpUntil.h"
#include "platform/ftp/FtpControl.h"
#include "settings/SettingsReader.h"
#include "model/PathHelpers.h"

#include <QFile>

namespace zq {

FtpEngine::FtpEngine(FtpControl& control, SettingsReader& settings, const MachineRoot& root,
                     QString groupServer, QObject* parent)
    : QObject(parent), m_control(control), m_settings(settings), m_root(root),
      m_groupServer(std::move(groupServer))
{
}

QString FtpEngine::RemoteFileName(const QString& baseName, const QString& targetCode, const QString& server,
                                  const QString& groupServer, const QString& san, const QDate& today)
{
    if (targetCode == QLatin1String("BC"))
        return baseName.section(QLatin1Char('.'), 0, 0) + QLatin1Char('_') + today.toString(QStringLiteral("yyyyMMdd"))
            + QStringLiteral(".dat");
    if (server == groupServer)
        return san + baseName;
    return baseName;
}

QString FtpEngine::ediSend(const QString& login, const QString& password, const QString& server,
                           const QString& localPath, const QString& directory, const QString& targetCode)
{
    m_control.cancel();
    m_control.setRequestTimeout(kRequestTimeoutSeconds);
    const Target target{login.trimmed(), password.trimmed(), server, directory};

    if (const auto error = openDirectory(target))
        return fail(*error);

    const QString baseName = Basename(localPath, QStringLiteral("\\"));
    setStatus(QStringLiteral("Sending File ") + baseName);
    const QString san = server == m_groupServer ? m_settings.setting(Setting::SAN) : QString();
    const QString remoteName = RemoteFileName(baseName, targetCode, server, m_groupServer, san, QDate::currentDate());
    const auto localFile = m_root.mapPath(localPath);
    if (!localFile)
        return fail(QStringLiteral("Path not on drive C: ") + localPath);
    const FtpCommand put = FtpCommand::put(*localFile, directory.trimmed() + QLatin1Char('/') + remoteName);
    if (auto error = start(true, target, put); error || (error = await()))
        return fail(*error);

    setStatus(QStringLiteral("FTP Complete"));
    emit statusRow(QStringLiteral("211"), QStringLiteral("Transmit OK"));
    return {};
}

QString FtpEngine::ediRcv(const QString& login, const QString& password, const QString& server,
                          const QString& localPath, const QString& directory, const QString&)
{
    const QString fileName = Basename(localPath, QStringLiteral("\\"));
    const auto localFile = m_root.mapPath(localPath);
    if (localFile)
        QFile::remove(*localFile);
    m_control.cancel();
    m_control.setRequestTimeout(kRequestTimeoutSeconds);
    const Target target{login.trimmed(), password.trimmed(), server, directory};

    if (const auto error = openDirectory(target))
        return fail(*error);

    setStatus(QStringLiteral("Receiving File ") + fileName);
    if (!localFile)
        return fail(QStringLiteral("Path not on drive C: ") + localPath);
    if (auto error = start(true, target, FtpCommand::get(fileName, *localFile)); error || (error = await()))
        return fail(*error);

    setStatus(m_control.responseInfo());
    emit statusRow(QStringLiteral("211"), QStringLiteral("Receive OK"));
    return {};
}

std::optional<QString> FtpEngine::openDirectory(const Target& target)
{
    setStatus(QStringLiteral("Logging in to ") + target.server);
    if (const auto error = start(true, target, FtpCommand::cd(target.directory.trimmed())))
        return error;
    setStatus(QStringLiteral("Changing to Dir ") + target.directory);
    if (const auto error = await())
        return error;

    if (const auto error = start(false, target, FtpCommand::pwd()))
        return error;
    if (const auto error = await())
        return error;
    ediGetResponse();
    ediWait();
    const QString current = RelPath(m_sFtpResponse, QStringLiteral("/"));
    // Only an exact match proves the upload lands where it is meant to.
    if (target.directory.trimmed() != current.trimmed())
        return QStringLiteral("Server reports directory ") + current + QStringLiteral(" instead of ") + target.directory.trimmed();
    return std::nullopt;
}

std::optional<QString> FtpEngine::start(bool withSession, const Target& target, const FtpCommand& command)
{
    if (!withSession)
        return m_control.execute(std::nullopt, command);
    return m_control.execute(FtpSession{target.server.trimmed(), target.login, target.password}, command);
}

std::optional<QString> FtpEngine::await()
{
    ediWait();
    if (m_control.responseCode() == 0)
        return std::nullopt;
    const QString info = m_control.responseInfo();
    return info.isEmpty() ? QStringLiteral("FTP error ") + QString::number(m_control.responseCode()) : info;
}

void FtpEngine::ediWait()
{
    // The control ends a command that stalls for the request time-out; this bound only
    // backs that up, so it restarts whenever the control reports something.
    const int quietBoundMs = (kRequestTimeoutSeconds + 10) * 1000;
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
    setStatus(description);
    emit statusRow(QStringLiteral("992"), description);
    return QStringLiteral("Fail");
}

void FtpEngine::setStatus(const QString& text)
{
    emit cmStatusChanged(text);
}

} // namespace zq
