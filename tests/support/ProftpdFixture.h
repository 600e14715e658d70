// A real ProFTPD 1.3.8 for tests, run from the folder scripts/setup unpacked it into, on
// 127.0.0.1 with two free ports: FTP with mod_tls at its defaults (explicit TLS offered, not
// demanded; a data connection must resume the control connection's TLS session) and SFTP
// (mod_sftp). One virtual user (AuthUserFile) who writes as TestAccount, chrooted to a
// temporary directory; optionally a hard mod_quotatab limit on the bytes the user uploads.
// Every command and reply, every transfer and the modules' own notes go to log files the test
// reads. The server stops with the fixture.
#pragma once

#include "support/ServerTools.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace zq::test {

class ProftpdFixture {
public:
    struct Options {
        // Bytes the user may upload in all, counted over every session (mod_quotatab's
        // "bytes-upload", hard: an upload that passes it is aborted and its file removed);
        // 0: no quota.
        qint64 uploadQuota = 0;
        // mod_tls's default; false sets "TLSOptions NoSessionReuseRequired".
        bool requireSessionReuse = true;
        // TimeoutIdle: a session idle this long is ended by the server; 0: its default (600 s).
        int idleTimeoutSeconds = 0;
    };
    // The server's log files.
    enum class Log {
        Commands,  // ExtendedLog: "time [pid] address user command -> code text", both ports
        Transfers, // TransferLog (xferlog format)
        Quota,     // QuotaLog
        Tls,       // TLSLog
        Sftp,      // SFTPLog
        System,    // SystemLog: sessions opened and closed, logins, aborted transfers
    };

    ProftpdFixture();
    explicit ProftpdFixture(Options options);
    ~ProftpdFixture();
    ProftpdFixture(const ProftpdFixture&) = delete;
    ProftpdFixture& operator=(const ProftpdFixture&) = delete;

    // Starts the server and waits (at most 20 s) until it listens on both ports. On failure
    // returns false and leaves the reason in error().
    bool start();
    void stop();

    QString ftpsAddress() const; // "ftps://127.0.0.1:<port>"
    QString ftpAddress() const;  // "127.0.0.1:<port>": the same port, without TLS
    QString sftpAddress() const; // "sftp://127.0.0.1:<port>"
    static QString user() { return VirtualUser::name(); }
    static QString password() { return VirtualUser::password(); }
    QString home() const;   // the user's directory on disk: "/" on the server
    QString caFile() const; // the server's self-signed certificate
    // The known-hosts line of the SFTP port's host key ("[127.0.0.1]:<port> ssh-rsa ...").
    QString knownHostsLine() const;
    QString log(Log which) const; // what the server wrote there so far
    QString error() const { return m_error; }
    // What the server wrote on its standard error (with -n its messages go there, besides
    // the log files): sessions opened and closed, idle time-outs.
    QString output() const { return QString::fromLocal8Bit(m_output); }

private:
    bool prepare();
    bool writeConfig();
    QString path(const char* name) const;

    Options m_options;
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_output;
    int m_ftpPort = 0;
    int m_sftpPort = 0;
    QString m_error;
};

} // namespace zq::test
