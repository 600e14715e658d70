// The FTP session engine (edi): moves one file between drive C and an FTP server through
// the transfer control, showing each step as the status text and leaving the outcome as
// one status row: "211" on success, "992" with the error text on failure.
#pragma once

#include "base/Outcome.h"

#include <QDate>
#include <QObject>
#include <QString>

namespace zq {

class FtpControl;
struct FtpCommand;
class MachineRoot;
class SettingsReader;

class FtpEngine : public QObject {
    Q_OBJECT
public:
    // groupServer is the group FTP server's host exactly as the transfer command passes it
    // as server; uploads to it get the store's SAN (setting "SAN") in front of the name.
    FtpEngine(FtpControl& control, SettingsReader& settings, const MachineRoot& root,
              QString groupServer, QObject* parent = nullptr);

    // Uploads the file at localPath (a Windows path on drive C) into directory on server,
    // after logging in and checking that the server reports the trimmed directory as its
    // current one. Returns "" after "211" / "Transmit OK", "Fail" after a "992" row.
    QString ediSend(const QString& login, const QString& password, const QString& server,
                    const QString& localPath, const QString& directory, const QString& targetCode);
    // Downloads the file named by localPath's base name from directory into localPath
    // (an old file there is deleted first). Returns "" after "211" / "Receive OK", "Fail"
    // after a "992" row; a failed download leaves no file at localPath.
    QString ediRcv(const QString& login, const QString& password, const QString& server,
                   const QString& localPath, const QString& directory, const QString& targetCode);

    // Waits until the control is idle. A command during which nothing happens for the
    // request time-out plus a margin is cancelled, so the wait always ends.
    void ediWait();
    // Collects the last command's response, in chunks of 1024 characters, into sFtpResponse.
    void ediGetResponse();
    const QString& sFtpResponse() const { return m_sFtpResponse; }

    // The name an upload gets on the server. "BC": the base name up to its first ".",
    // "_", the date as YYYYMMDD, ".dat". Otherwise the base name, with san in front when
    // server is exactly groupServer.
    static QString RemoteFileName(const QString& baseName, const QString& targetCode, const QString& server,
                                  const QString& groupServer, const QString& san, const QDate& today);

    static constexpr int kRequestTimeoutSeconds = 15;
    static constexpr int kChunkSize = 1024;

signals:
    // The status line cmStatus: "Logging in to ...", "Changing to Dir ...", "Sending File
    // ...", "Receiving File ...", "FTP Complete", or an error text.
    void cmStatusChanged(const QString& text);
    // The outcome row for the result grid (AddStatusRow).
    void statusRow(const QString& code, const QString& text);

private:
    struct Target {
        QString login;
        QString password;
        QString server;
        QString directory;
    };
    // Login, cd, pwd and the directory check; fails when any of it fails.
    Outcome openDirectory(const Target& target);
    // Starts one command, with the target's session or on the current one; fails when it
    // cannot start.
    Outcome start(bool withSession, const Target& target, const FtpCommand& command);
    // Waits for the running command; fails when the command failed.
    Outcome await();
    // Starts one command and waits for it.
    Outcome run(bool withSession, const Target& target, const FtpCommand& command);
    QString fail(const QString& description);
    void setStatus(const QString& text);

    FtpControl& m_control;
    SettingsReader& m_settings;
    const MachineRoot& m_root;
    QString m_groupServer;
    QString m_sFtpResponse;
};

} // namespace zq
