// Starts and stops the ProFTPD of ProftpdFixture.
#include "support/ProftpdFixture.h"

#include "base/PumpUntil.h"
#include "support/ServerTools.h"

#include <QDir>
#include <QFile>
#include <pwd.h>

namespace zq::test {
namespace {

// False when any step fails: opening, writing the text in full, or setting the permissions. The
// passwd and group files pass through here with owner-only permissions.
bool writeText(const QString& path, const QString& text, QFile::Permissions permissions)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) == text.toUtf8().size()
        && file.setPermissions(permissions);
}

} // namespace

ProftpdFixture::ProftpdFixture() : ProftpdFixture(Options{}) {}

ProftpdFixture::ProftpdFixture(Options options) : m_options(options)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // The channels are merged, so readyRead also carries ProFTPD's stderr, where -n prints the
    // startup line that start() waits for.
    QObject::connect(&m_process, &QProcess::readyRead, [this] { m_output += m_process.readAll(); });
}

ProftpdFixture::~ProftpdFixture()
{
    stop();
}

// Every file of a run lives directly in m_dir: configuration, logs, keys, quota tables and home.
QString ProftpdFixture::path(const char* name) const
{
    return m_dir.path() + QLatin1Char('/') + QLatin1String(name);
}

// The user, the certificate, the host key and the quota tables: everything but the ports.
bool ProftpdFixture::prepare()
{
    // Checks for the unpacked binary first, so a missing setup gives this message rather than a
    // failed launch.
    if (!QFile::exists(unpackedServer(QStringLiteral("proftpd")) + QStringLiteral("/usr/sbin/proftpd"))) {
        m_error = QStringLiteral("no ProFTPD under ") + unpackedServer(QStringLiteral("proftpd")) + QStringLiteral(": run scripts/setup");
        return false;
    }
    // The virtual user takes this system account's uid and gid, so the account must exist before
    // getpwnam looks it up.
    if (!TestAccount::ensure(&m_error))
        return false;
    const passwd* account = getpwnam(qPrintable(TestAccount::user()));
    if (!m_dir.isValid() || !account || !QDir(m_dir.path()).mkpath(QStringLiteral("home"))) {
        m_error = QStringLiteral("cannot create ProFTPD's temporary directory");
        return false;
    }
    // Mode 0755 lets users other than the owner enter the directory. This includes the account
    // named in the server's User and Group directives, which needs to reach home and the files.
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                            | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    // For example, uid 1001 and gid 1001 give "1001:1001". The same string is used for chown and
    // inside the passwd line.
    const QString ids = QStringLiteral("%1:%2").arg(account->pw_uid).arg(account->pw_gid);
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    // Home is handed to the account, so uploads made as that user can be written. The passwd line
    // follows the usual name:hash:uid:gid:gecos:home:shell layout with an empty gecos. The SFTP
    // host key is made with an empty passphrase.
    if (!runTool(QStringLiteral("chown"), {ids, home()}, &m_error)
        || !writeText(path("passwd"), user() + QLatin1Char(':') + VirtualUser::passwordHash() + QLatin1Char(':') + ids
                                          + QStringLiteral("::") + home() + QStringLiteral(":/bin/sh\n"), ownerOnly)
        || !writeText(path("group"), user() + QStringLiteral(":x:%1:\n").arg(account->pw_gid), ownerOnly)
        || !makeSelfSignedCertificate(path("server.key"), path("server.pem"), &m_error)
        || !runTool(QStringLiteral("ssh-keygen"), {"-q", "-t", "rsa", "-b", "2048", "-m", "PEM", "-N", "", "-f", path("host_rsa")},
                    &m_error))
        return false;
    // With no quota, no tables are made, and writeConfig() leaves the quota directives out as
    // well.
    if (m_options.uploadQuota <= 0)
        return true;
    const QString ftpquota = unpackedServer(QStringLiteral("proftpd")) + QStringLiteral("/usr/sbin/ftpquota");
    // Runs ftpquota through perl to create empty limit and tally tables, then adds a hard per-user
    // limit of uploadQuota bytes.
    return runTool(QStringLiteral("perl"), {ftpquota, "--create-table", "--type=limit", "--table-path=" + path("limit.tab")}, &m_error)
        && runTool(QStringLiteral("perl"), {ftpquota, "--create-table", "--type=tally", "--table-path=" + path("tally.tab")}, &m_error)
        && runTool(QStringLiteral("perl"),
                   {ftpquota, "--add-record", "--type=limit", "--name=" + user(), "--quota-type=user", "--limit-type=hard",
                    "--bytes-upload=" + QString::number(m_options.uploadQuota), "--table-path=" + path("limit.tab")},
                   &m_error);
}

bool ProftpdFixture::writeConfig()
{
    const QString d = m_dir.path();
    // What both ports share: the user, the chroot, the logs and the quota.
    QString global = QStringLiteral(
        "  AuthPAM off\n  AuthOrder mod_auth_file.c\n  AuthUserFile %1/passwd\n  AuthGroupFile %1/group\n"
        "  RequireValidShell off\n  DefaultRoot ~\n  AllowOverwrite on\n"
        "  ExtendedLog %1/commands.log ALL commands\n  TransferLog %1/transfers.log\n")
                         .arg(d);
    // The quota lines join the Global block, which reaches both the FTP server and the SFTP
    // virtual host.
    if (m_options.uploadQuota > 0)
        global += QStringLiteral("  QuotaEngine on\n  QuotaLog %1/quota.log\n  QuotaLimitTable file:%1/limit.tab\n"
                                 "  QuotaTallyTable file:%1/tally.tab\n")
                      .arg(d);
    // The main server speaks FTP with TLS on m_ftpPort; the VirtualHost added below speaks SFTP on
    // m_sftpPort. The last arg() fills %3, %4 and %5 in one pass, so a "%" inside the directory or
    // the Global text is not taken for a marker.
    QString config = QStringLiteral(
        "ModulePath %1/usr/lib/proftpd\n"
        "LoadModule mod_tls.c\nLoadModule mod_sftp.c\nLoadModule mod_quotatab.c\nLoadModule mod_quotatab_file.c\n"
        "ServerType standalone\nServerName \"ZEVO QLN test\"\nDefaultAddress 127.0.0.1\nSocketBindTight on\n"
        "UseIPv6 off\nPort %2\nUser %3\nGroup %3\n"
        "PidFile %4/proftpd.pid\nScoreboardFile %4/proftpd.scoreboard\nDelayTable none\nWtmpLog off\n"
        "UseReverseDNS off\nSystemLog %4/system.log\n"
        "LogFormat commands \"%{iso8601} [%P] %a %u %r -> %s %S\"\n"
        "<Global>\n%5</Global>\n"
        "TLSEngine on\nTLSLog %4/tls.log\nTLSRSACertificateFile %4/server.pem\nTLSRSACertificateKeyFile %4/server.key\n")
                         .arg(unpackedServer(QStringLiteral("proftpd")))
                         .arg(m_ftpPort)
                         .arg(TestAccount::user(), d, global);
    // Unless requireSessionReuse is set, NoSessionReuseRequired lets data connections open a new
    // TLS session instead of reusing the control connection's.
    if (!m_options.requireSessionReuse)
        config += QStringLiteral("TLSOptions NoSessionReuseRequired\n");
    if (m_options.idleTimeoutSeconds > 0)
        config += QStringLiteral("TimeoutIdle %1\n").arg(m_options.idleTimeoutSeconds);
    config += QStringLiteral("<VirtualHost 127.0.0.1>\n  Port %1\n  SFTPEngine on\n  SFTPLog %2/sftp.log\n"
                             "  SFTPHostKey %2/host_rsa\n  SFTPAuthMethods password\n</VirtualHost>\n")
                  .arg(m_sftpPort)
                  .arg(d);
    return writeText(path("proftpd.conf"), config, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
}

bool ProftpdFixture::start()
{
    if (!prepare())
        return false;
    // A free port can be taken by someone else before ProFTPD binds it: try a few.
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_ftpPort = freeLoopbackPort();
        // The two ports must differ, since both the main server and the virtual host bind
        // 127.0.0.1.
        do
            m_sftpPort = freeLoopbackPort();
        while (m_sftpPort == m_ftpPort);
        if (!writeConfig()) {
            m_error = QStringLiteral("cannot write proftpd.conf");
            return false;
        }
        // Cleared so that a STARTUP line from an earlier attempt cannot end this attempt's wait.
        m_output.clear();
        // -n: in the foreground, its start and end on stderr.
        m_process.start(unpackedServer(QStringLiteral("proftpd")) + QStringLiteral("/usr/sbin/proftpd"),
                        {"-n", "-c", path("proftpd.conf")});
        zq::PumpUntil([&] { return m_output.contains("standalone mode STARTUP") || m_process.state() == QProcess::NotRunning; },
                      20000);
        // It starts listening just after it says so.
        if (m_output.contains("standalone mode STARTUP") && waitUntilListening(m_process, m_ftpPort, 10000)
            && waitUntilListening(m_process, m_sftpPort, 10000))
            return true;
        m_error = QStringLiteral("ProFTPD did not listen on ports %1 and %2: ").arg(m_ftpPort).arg(m_sftpPort)
            + m_process.errorString() + QLatin1Char(' ') + QString::fromLocal8Bit(m_output);
        // Stops the failed attempt before the next port is tried. m_error keeps the last attempt's
        // reason.
        stop();
    }
    return false;
}

void ProftpdFixture::stop()
{
    stopServer(m_process);
}

// Explicit TLS uses the same port as plain FTP; only the scheme differs.
QString ProftpdFixture::ftpsAddress() const
{
    return QStringLiteral("ftps://") + ftpAddress();
}

QString ProftpdFixture::ftpAddress() const
{
    return QStringLiteral("127.0.0.1:") + QString::number(m_ftpPort);
}

QString ProftpdFixture::sftpAddress() const
{
    return QStringLiteral("sftp://127.0.0.1:") + QString::number(m_sftpPort);
}

QString ProftpdFixture::home() const
{
    return path("home");
}

QString ProftpdFixture::caFile() const
{
    return path("server.pem");
}

QString ProftpdFixture::knownHostsLine() const
{
    QFile file(path("host_rsa.pub"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QStringLiteral("[127.0.0.1]:%1 ").arg(m_sftpPort)
        + QString::fromUtf8(file.readAll()).section(QLatin1Char(' '), 0, 1) + QLatin1Char('\n');
}

QString ProftpdFixture::log(Log which) const
{
    // Any Log value other than the five named here reads system.log.
    const char* name = which == Log::Commands ? "commands.log"
        : which == Log::Transfers             ? "transfers.log"
        : which == Log::Quota                 ? "quota.log"
        : which == Log::Tls                   ? "tls.log"
        : which == Log::Sftp                  ? "sftp.log"
                                              : "system.log";
    QFile file(path(name));
    // Empty when the log cannot be opened, for example when nothing has been written to it yet.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace zq::test
