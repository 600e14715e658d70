// The transfer command (FT): receives a sales-data file from the host over the serial line
// and uploads it by FTP to the reporting service the target names, or only stores it
// ("GN"). Target "SY" goes the other way: the file is fetched from the Symtio server and
// sent to the host. Each run leaves its outcome as one status row in the grid, after the
// "211" / "Command OK" acknowledgement has already gone to the host.
#pragma once

#include "settings/SettingsTable.h"
#include "transfers/TransferCommand.h"

#include <QString>

#include <functional>

namespace zq {

class FtpEngine;
class KeptFile;
class MachineRoot;
class PlatformIni;
class ResultGrid;
class SerialComm;
class SettingsStore;

// Fixed FTP servers for the extra copies: the group server (Above The Treeline's group
// copy and its fallback login) and the collection server (BookScan's second copy).
// platform.ini [hosts] groupftp / collectionftp override the built-in names.
inline constexpr char kGroupFtpHost[] = "ftp.group-sales.example";
inline constexpr char kCollectionFtpHost[] = "ftp.collection-sales.example";
QString groupFtpHost(const PlatformIni& ini);
QString collectionFtpHost(const PlatformIni& ini);

struct EdiTransferDeps {
    SettingsStore& store;
    ResultGrid& grid;
    // Sends the grid to the host (for a host request): the "211" acknowledgement goes out
    // before the serial transfer starts.
    std::function<void(const QString& sArg)> sendGrid;
    // The status line (cmStatus) of the main window.
    std::function<void(const QString& text)> showStatus;
    SerialComm& serial;
    const MachineRoot& root;
    FtpEngine& ftp;
    QString groupHost;
    QString collectionHost;
    QString activityLogPath; // never replaced by a received file
};

class EdiTransfer final : public TransferCommand {
public:
    explicit EdiTransfer(EdiTransferDeps deps);

    void ediTransfer(const QString& sArg, const QString& target, const QString& fileName) override;

private:
    struct Account {
        QString login;
        QString password;
        QString server;
        QString directory;
    };
    QString read(Setting setting);
    Account readAccount(Setting login, Setting password, Setting server, Setting directory);
    // Prepares GN's directory and sets its old file aside; false after adding its "982" row.
    bool prepareLocalDirectory(const QString& fileName, QString& localPath, KeptFile& kept);
    // Sets aside the file a received file will replace (failures ignored).
    void setAside(const QString& windowsPath, KeptFile& kept);
    bool namesActivityLog(const QString& windowsPath) const;
    // Runs one serial transfer and waits for its end; true when a completion event came.
    bool runSerialTransfer(bool receive, const QString& localPath);
    // An extra copy: its outcome is not part of the reply.
    void uploadCopy(const Account& account, const QString& localPath, const QString& target);

    EdiTransferDeps m;
    bool m_reportRows = true;
};

} // namespace zq
