// Starts and stops the sshd of SshdFixture.
#include "support/SshdFixture.h"

#include "base/PumpUntil.h"
#include "support/ServerTools.h"

#include <QDir>
#include <QFile>

namespace zq::test {
namespace {

QString firstTwoFields(const QString& publicKeyFile)
{
    QFile file(publicKeyFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A public key file holds type, base64 key and comment separated by spaces; fields 0 and 1
    // drop the comment. Empty when the file cannot be read.
    return QString::fromUtf8(file.readAll()).section(QLatin1Char(' '), 0, 1);
}

} // namespace

SshdFixture::SshdFixture()
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Output is collected as it arrives, so start() can look for sshd's listening message while
    // the event loop runs.
    QObject::connect(&m_process, &QProcess::readyRead, [this] { m_output += m_process.readAll(); });
}

SshdFixture::~SshdFixture()
{
    stop();
}

bool SshdFixture::start()
{
    if (!TestAccount::ensure(&m_error))
        return false;
    const QString d = m_dir.path();
    // sshd uses /run/sshd as its privilege separation directory and does not start without it.
    if (!m_dir.isValid() || !QDir(d).mkpath(QStringLiteral("home")) || !QDir().mkpath(QStringLiteral("/run/sshd"))) {
        m_error = QStringLiteral("cannot create sshd's directories");
        return false;
    }
    // The account reads authorized_keys and reaches its login directory through here.
    QFile::setPermissions(d, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                 | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    // authorized_keys exists, empty, from the start; makeIdentity() fills it.
    QFile(d + QStringLiteral("/authorized_keys")).open(QIODevice::WriteOnly);
    if (!runTool(QStringLiteral("chown"), {TestAccount::user(), home()}, &m_error)
        || !runTool(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-f", d + "/host_key"}, &m_error))
        return false;

    for (int attempt = 0; attempt < 3; ++attempt) {
        m_port = freeLoopbackPort();
        // StrictModes no lets sshd accept the temporary directory's ownership and permissions.
        // UsePAM no with PasswordAuthentication yes has sshd check the account's password itself,
        // and internal-sftp -d starts each session in home.
        const QString config = QStringLiteral(
            "Port %1\nListenAddress 127.0.0.1\nHostKey %2/host_key\nPidFile none\n"
            "AuthorizedKeysFile %2/authorized_keys\nStrictModes no\nPasswordAuthentication yes\n"
            "KbdInteractiveAuthentication no\nUsePAM no\nAllowUsers %3\n"
            "Subsystem sftp internal-sftp -d %2/home\n").arg(m_port).arg(d, TestAccount::user());
        QFile file(d + QStringLiteral("/sshd_config"));
        if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0) {
            m_error = QStringLiteral("cannot write sshd_config");
            return false;
        }
        file.close();
        // Cleared so the output of a failed attempt does not mix into this attempt's check or
        // error.
        m_output.clear();
        // sshd wants to be started by its full path; -e: its log to stderr.
        m_process.start(QStringLiteral("/usr/sbin/sshd"), {"-D", "-e", "-f", d + "/sshd_config"});
        const QByteArray ready = "Server listening on 127.0.0.1 port " + QByteArray::number(m_port);
        // The wait also ends early when sshd exits, as when the port was already taken.
        zq::PumpUntil([&] { return m_output.contains(ready) || m_process.state() == QProcess::NotRunning; }, 20000);
        if (m_output.contains(ready))
            return true;
        m_error = QStringLiteral("sshd did not listen on port %1: ").arg(m_port) + m_process.errorString() + QLatin1Char(' ')
            + QString::fromLocal8Bit(m_output);
        stop();
    }
    return false;
}

void SshdFixture::stop()
{
    stopServer(m_process);
}

QString SshdFixture::address() const
{
    return QStringLiteral("sftp://127.0.0.1:") + QString::number(m_port);
}

QString SshdFixture::home() const
{
    return m_dir.path() + QStringLiteral("/home");
}

QString SshdFixture::knownHostsLine(bool ownKey) const
{
    QString keyFile = m_dir.path() + QStringLiteral("/host_key.pub");
    // The foreign key pair is made only once and kept, so repeated calls return the same
    // mismatching line.
    if (!ownKey) {
        keyFile = m_dir.path() + QStringLiteral("/other_host_key");
        QString error;
        if (!QFile::exists(keyFile + QStringLiteral(".pub")))
            runTool(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-f", keyFile}, &error);
        keyFile += QStringLiteral(".pub");
    }
    return QStringLiteral("[127.0.0.1]:%1 ").arg(m_port) + firstTwoFields(keyFile) + QLatin1Char('\n');
}

QString SshdFixture::makeIdentity()
{
    const QString key = m_dir.path() + QStringLiteral("/id_ed25519");
    // The key pair is generated only once per fixture; later calls reuse it.
    if (!QFile::exists(key)
        && !runTool(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-f", key}, &m_error))
        return {};
    QFile pub(key + QStringLiteral(".pub"));
    QFile authorized(m_dir.path() + QStringLiteral("/authorized_keys"));
    if (!pub.open(QIODevice::ReadOnly) || !authorized.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write authorized_keys");
        return {};
    }
    // Opening authorized_keys for writing truncated it, so it now holds only this public key.
    authorized.write(pub.readAll());
    return key;
}

} // namespace zq::test
