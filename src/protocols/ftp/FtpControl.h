// The internet transfer control Inet1: runs one FTP command at a time, asynchronously, on
// one session, and keeps the outcome (response chunks, response code and info) until the
// next command starts. This is the interface the FTP engine drives; CurlFtpControl is the
// implementation used on every platform.
#pragma once

#include "base/Outcome.h"

#include <QObject>
#include <QString>
#include <optional>

namespace zq {

// Who and where to log in. The server is "host", "host:port", "ftps://host[:port]" (FTP with
// explicit TLS) or "sftp://host[:port]". Login and password are passed as they are; they
// never become part of a URL, so any character but a control character is allowed in them.
struct FtpSession {
    QString server;
    QString login;
    QString password;
    friend bool operator==(const FtpSession&, const FtpSession&) = default;
};

// One command of the control. Local files are paths of this machine; remote paths are
// what the server understands (absolute, or relative to the session's current directory).
struct FtpCommand {
    enum class Kind { ChangeDir, PrintDir, Put, Get, List };
    Kind kind = Kind::PrintDir;
    QString first;  // ChangeDir, List: directory; Put: local file; Get: remote file
    QString second; // Put: remote file; Get: local file

    static FtpCommand cd(const QString& directory) { return {Kind::ChangeDir, directory, {}}; }
    static FtpCommand pwd() { return {Kind::PrintDir, {}, {}}; }
    static FtpCommand put(const QString& localFile, const QString& remoteFile) { return {Kind::Put, localFile, remoteFile}; }
    static FtpCommand get(const QString& remoteFile, const QString& localFile) { return {Kind::Get, remoteFile, localFile}; }
    // Lists the directory over a data connection of its own; the listing itself is dropped.
    static FtpCommand list(const QString& directory) { return {Kind::List, directory, {}}; }
};

class FtpControl : public QObject {
    Q_OBJECT
public:
    enum class State {
        Connecting,   // a command has started
        Transferring, // bytes moved since the last notice (at most about one notice a second)
        Completed,    // the command ended well; responseCode() is 0
        Failed,       // the command failed or was cancelled; responseCode() is not 0
    };
    Q_ENUM(State)

    using QObject::QObject;

    // Stops the running command, if any; it then counts as failed ("Operation cancelled").
    // Without a running command nothing changes.
    virtual void cancel() = 0;
    // Bounds each command: connecting, each wait for a server reply, and any stretch of a
    // transfer in which no byte moves end the command with an error after this many seconds.
    virtual void setRequestTimeout(int seconds) = 0;
    // Starts the command and returns at once. With a session, it logs in afresh on a new
    // connection (a connection kept from before may have been dropped by the server or a
    // firewall meanwhile); without one it continues the current session on its connection.
    // A failed command ends the session: its connection is never used again, as a server
    // and this side may no longer agree on where the exchange stands. An upload succeeds
    // only when the server, asked after its final reply, reports the file at the size sent
    // (where it can say: FTP servers without SIZE cannot). Fails with the reason when the
    // command cannot start (a command still running, no session, a malformed server, a
    // login or password holding a control character, an unreadable local file, a path
    // holding line breaks); the command then does not run and the last command's result
    // is kept.
    virtual Outcome execute(const std::optional<FtpSession>& session, const FtpCommand& command) = 0;
    virtual bool stillExecuting() const = 0;
    // The next part of the last command's response text, at most maxChars characters; ""
    // when nothing is left. "pwd" answers with the directory the server reports, as a
    // plain path ("/incoming"); the other commands have an empty response.
    virtual QString getChunk(int maxChars) = 0;
    // 0 when the last command succeeded. Otherwise the server's reply code when the server
    // refused the command (530, 550, ...), else libcurl's error number.
    virtual int responseCode() const = 0;
    // The text that goes with responseCode(): the server's reply ("530 Login incorrect.";
    // a reply of several lines on one line), also when the connection failed after it,
    // or a description of the local or network error; "" after a success.
    virtual QString responseInfo() const = 0;

signals:
    void stateChanged(zq::FtpControl::State state);
    // A progress line of a running upload or download: a few per file ("uploading SALES.DAT
    // to host:21: ...", see TransferProgress).
    void progressLine(const QString& text);
};

} // namespace zq
