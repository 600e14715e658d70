// Starts and stops the Pure-FTPd of PureFtpdFixture.
#include "support/PureFtpdFixture.h"

#include "base/PumpUntil.h"
#include "support/ServerTools.h"

#include <QDir>
#include <QFile>
#include <pwd.h>

namespace zq::test {
namespace {

// pure-pw's text form of a user: name:hash:uid:gid::home/./ and twelve empty limits.
bool writeUserFile(const QString& path, const QString& line, QString* error)
{
    QFile file(path);
    // Succeeds only when the whole UTF-8 line was written; a short write counts as failure.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(line.toUtf8()) == line.toUtf8().size())
        return true;
    *error = QStringLiteral("cannot write ") + path;
    return false;
}

} // namespace

PureFtpdFixture::~PureFtpdFixture()
{
    stop();
}

QString PureFtpdFixture::path(const char* name) const
{
    return m_dir.path() + QLatin1Char('/') + QLatin1String(name);
}

// The user's database (written with a quick hash, then compiled by pure-pw) and the
// certificate (key and certificate in one file, as Pure-FTPd reads them).
bool PureFtpdFixture::prepare()
{
    const QString bin = unpackedServer(QStringLiteral("pure-ftpd"));
    // The server binary must lie under usr/sbin of the unpacked package; the error names the
    // script that puts it there.
    if (!QFile::exists(bin + QStringLiteral("/usr/sbin/pure-ftpd"))) {
        m_error = QStringLiteral("no Pure-FTPd under ") + bin + QStringLiteral(": run scripts/setup");
        return false;
    }
    if (!TestAccount::ensure(&m_error))
        return false;
    const passwd* account = getpwnam(qPrintable(TestAccount::user()));
    // The account's uid and gid go into the user file below, so a failed lookup ends preparation
    // here; home is created inside the temporary directory.
    if (!m_dir.isValid() || !account || !QDir(m_dir.path()).mkpath(QStringLiteral("home"))) {
        m_error = QStringLiteral("cannot create Pure-FTPd's temporary directory");
        return false;
    }
    // The temporary directory is opened to group and others for reading and traversal, so the
    // server, acting as TestAccount, can reach home below it.
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                            | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    const QString uid = QString::number(account->pw_uid);
    const QString gid = QString::number(account->pw_gid);
    // Each step runs only if the previous one succeeded. It gives home to the account, writes the
    // text user file with the crypt hash and the ids, has pure-pw compile it into the PureDB file
    // the server reads, then makes the certificate.
    if (!runTool(QStringLiteral("chown"), {uid + QLatin1Char(':') + gid, home()}, &m_error)
        || !writeUserFile(path("pureftpd.passwd"), user() + QLatin1Char(':') + VirtualUser::passwordHash() + QLatin1Char(':')
                                                       + uid + QLatin1Char(':') + gid + QStringLiteral("::") + home()
                                                       + QStringLiteral("/./::::::::::::\n"), &m_error)
        || !runTool(bin + QStringLiteral("/usr/bin/pure-pw"), {"mkdb", path("pureftpd.pdb"), "-f", path("pureftpd.passwd")}, &m_error)
        || !makeSelfSignedCertificate(path("server.key"), path("server.crt"), &m_error))
        return false;
    QFile key(path("server.key"));
    QFile cert(path("server.crt"));
    QFile both(path("server.pem"));
    // The key's PEM is written first and the certificate's after it, into the one file passed as
    // --certfile. Nothing written counts as failure.
    if (!key.open(QIODevice::ReadOnly) || !cert.open(QIODevice::ReadOnly) || !both.open(QIODevice::WriteOnly)
        || both.write(key.readAll() + cert.readAll()) <= 0) {
        m_error = QStringLiteral("cannot write Pure-FTPd's certificate file");
        return false;
    }
    return true;
}

bool PureFtpdFixture::start()
{
    if (!prepare())
        return false;
    // Merged channels let the error message below include whatever Pure-FTPd printed before it
    // stopped.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // The free port can be taken by someone else before Pure-FTPd binds it: try a few.
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_port = freeLoopbackPort();
        // --tls=3 refuses cleartext sessions and --chrooteveryone confines the user to home. The
        // clf altlog is the file transferLog() reads, and the pid file is kept in the temporary
        // directory.
        m_process.start(unpackedServer(QStringLiteral("pure-ftpd")) + QStringLiteral("/usr/sbin/pure-ftpd"),
                        {QStringLiteral("--bind=127.0.0.1,%1").arg(m_port), "--login=puredb:" + path("pureftpd.pdb"),
                         "--noanonymous", "--chrooteveryone", "--dontresolve", "--tls=3", "--certfile=" + path("server.pem"),
                         "--altlog=clf:" + path("transfers.log"), "--pidfile=" + path("pure-ftpd.pid")});
        // A failed launch ends start() at once, because another port would not help.
        if (!m_process.waitForStarted(10000)) {
            m_error = QStringLiteral("Pure-FTPd did not start: ") + m_process.errorString();
            return false;
        }
        // Pure-FTPd says nothing when it listens.
        if (waitUntilListening(m_process, m_port, 20000))
            return true;
        // Each failed attempt overwrites m_error, so after three it describes the last port tried.
        // stop() ends the process before the next try.
        m_error = QStringLiteral("Pure-FTPd did not listen on port %1: ").arg(m_port) + QString::fromLocal8Bit(m_process.readAll());
        stop();
    }
    return false;
}

void PureFtpdFixture::stop()
{
    stopServer(m_process);
}

QString PureFtpdFixture::address() const
{
    return QStringLiteral("127.0.0.1:") + QString::number(m_port);
}

QString PureFtpdFixture::ftpsAddress() const
{
    return QStringLiteral("ftps://") + address();
}

QString PureFtpdFixture::home() const
{
    return path("home");
}

QString PureFtpdFixture::caFile() const
{
    // The certificate is self-signed, so it serves as its own CA for the client.
    return path("server.crt");
}

QString PureFtpdFixture::transferLog() const
{
    QFile file(path("transfers.log"));
    // An empty string also when the log does not exist yet, as before the first transfer.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace zq::test
