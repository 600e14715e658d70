// What the server fixtures share: a free loopback port, running a helper program to its end,
// stopping a server, a self-signed certificate, the servers scripts/setup unpacks, and the
// system user the servers log in.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace zq::test {

// Ends a server process: SIGTERM, then SIGKILL when it has not ended within 5 s.
void stopServer(QProcess& process);

// A port on 127.0.0.1 that nothing listens on right now; 0 when none could be had.
int freeLoopbackPort();

// Connects to the port on 127.0.0.1 until something accepts (true), the server process ends
// or boundMs pass (false): for servers that say nothing once they listen.
bool waitUntilListening(const QProcess& server, int port, int boundMs);

// Runs program to its end (at most 60 s). On failure returns false and explains in *error.
bool runTool(const QString& program, const QStringList& args, QString* error, const QByteArray& input = {});

// A self-signed certificate (a CA of its own) naming 127.0.0.1 and localhost, and its key,
// in two PEM files. On failure returns false and explains in *error.
bool makeSelfSignedCertificate(const QString& keyFile, const QString& certFile, QString* error);

// The folder into which scripts/setup unpacked the Debian packages of a server that cannot
// be installed beside vsftpd ("proftpd", "pure-ftpd"): its usr/sbin/... are there.
QString unpackedServer(const QString& name);

// The virtual user of the ProFTPD and Pure-FTPd fixtures, with its password in crypt(3)
// form (SHA-512) for their user files: quick to check, unlike Pure-FTPd's own Argon2 hashes,
// which take seconds each.
struct VirtualUser {
    static QString name() { return QStringLiteral("till"); }
    static QString password() { return QStringLiteral("secret"); }
    // "openssl passwd -6 -salt ZqVirtual secret"
    static QString passwordHash();
};

// The local account vsftpd and sshd authenticate: created with useradd when missing (the
// tests run as root) and given a known password. Home "/", shell /bin/sh (PAM accepts it).
struct TestAccount {
    static QString user() { return QStringLiteral("zqtest"); }
    static QString password() { return QStringLiteral("Zq-test-4711"); }
    // Makes sure the account exists with that password; false with the reason otherwise.
    static bool ensure(QString* error);
};

} // namespace zq::test
