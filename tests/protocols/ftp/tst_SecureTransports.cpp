// The transfer control against the servers stores run: vsftpd for FTPS (its defaults, with
// data connections that must resume the control connection's TLS session) and OpenSSH for
// SFTP, each started on a free loopback port. Uploads and downloads byte for byte, the
// store's CA, an SSH key, and the refusals an operator must be able to act on. And the look
// at an FTPS server's certificate that the Windows build takes before logging in to a server
// named by IP address.
#include "base/PumpUntil.h"
#include "FtpSteps.h"
#include "protocols/ftp/CurlFtpControl.h"
#include "protocols/ftp/FtpsCertificateProbe.h"
#include "support/ServerTools.h"
#include "support/SshdFixture.h"
#include "support/TestFiles.h"
#include "support/VsftpdFixture.h"

#include <QDir>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <QTest>

#include <optional>

using zq::CurlFtpControl;
using zq::FtpCommand;
using zq::FtpControl;
using zq::FtpSession;
using zq::FtpsCertificateProbe;
using zq::test::SshdFixture;
using zq::test::TestAccount;
using zq::test::VsftpdFixture;

using zq::test::randomBytes;
using zq::test::readFile;
using zq::test::writeFile;

using zq::test::response;
using zq::test::run;

namespace {


FtpSession session(const QString& server, const QString& password = TestAccount::password())
{
    return FtpSession{server, TestAccount::user(), password};
}

bool writeText(const QString& path, const QString& text)
{
    return writeFile(path, text.toUtf8());
}

// cd into directory, check pwd reports `reported`, upload, download again; all byte exact.
void roundTrip(FtpControl& control, const FtpSession& login, const QString& serverHome, const QString& directory,
               const QString& reported)
{
    QTemporaryDir local;
    const QByteArray data = randomBytes(3 * 1024 * 1024 + 5, 4711);
    QVERIFY(writeFile(local.filePath(QStringLiteral("SALES.DAT")), data));

    QVERIFY(run(control, login, FtpCommand::cd(directory)));
    QVERIFY2(control.responseCode() == 0, qPrintable(control.responseInfo()));
    QVERIFY(run(control, std::nullopt, FtpCommand::pwd()));
    QCOMPARE(response(control), reported);

    // Twice: the second upload runs on the kept connection and TLS session.
    for (const char* name : {"SALES.DAT", "AGAIN.DAT"}) {
        QVERIFY(run(control, std::nullopt, FtpCommand::put(local.filePath(QStringLiteral("SALES.DAT")), reported + '/' + name)));
        QVERIFY2(control.responseCode() == 0, qPrintable(control.responseInfo()));
        QCOMPARE(readFile(serverHome + QStringLiteral("/upload/") + name), data);
    }
    QVERIFY(run(control, std::nullopt, FtpCommand::get(QStringLiteral("SALES.DAT"), local.filePath(QStringLiteral("BACK.DAT")))));
    QVERIFY2(control.responseCode() == 0, qPrintable(control.responseInfo()));
    QCOMPARE(readFile(local.filePath(QStringLiteral("BACK.DAT"))), data);
}

bool makeUploadDir(const QString& home)
{
    QString error;
    return QDir(home).mkdir(QStringLiteral("upload"))
        && zq::test::runTool(QStringLiteral("chown"), {TestAccount::user(), home + QStringLiteral("/upload")}, &error);
}

} // namespace

class TestSecureTransports : public QObject {
    Q_OBJECT
private slots:
    void throttledUploadProgressGoesOn();
    void ftpsToVsftpdWithStoreCa();
    void sftpToOpenSsh_data();
    void sftpToOpenSsh();
    void refusals_data();
    void refusals();
    void certificateProbe_data();
    void certificateProbe();
};

// A slow FTPS server: the progress lines go on while it reads the last part of the file,
// after libcurl has written it and closed its side; bytes count as the server's machine
// acknowledges them, in steps as large as the window it opens (its first step is its
// receive buffer, hundreds of kB on loopback), and the 100 % line comes with its final reply.
void TestSecureTransports::throttledUploadProgressGoesOn()
{
    VsftpdFixture::Options options;
    options.bytesPerSecond = 120000;
    VsftpdFixture server(options);
    QVERIFY2(server.start(), qPrintable(server.error()));
    QVERIFY(makeUploadDir(server.home()));
    QTemporaryDir local;
    const qint64 size = 1200000;
    QVERIFY(writeFile(local.filePath(QStringLiteral("SLOW.DAT")), randomBytes(size, 4711)));
    CurlFtpControl control(CurlFtpControl::Options{server.caFile(), {}, {}});
    QList<qint64> counts;
    const QRegularExpression shape(QStringLiteral("^uploading SLOW\\.DAT to [0-9.:]+: (\\d+) of 1200000 bytes \\(\\d+ %\\)"));
    QObject::connect(&control, &FtpControl::progressLine, [&](const QString& line) {
        const QRegularExpressionMatch match = shape.match(line);
        counts << (match.hasMatch() ? match.captured(1).toLongLong() : -1);
    });
    QVERIFY(run(control, session(server.address()),
                FtpCommand::put(local.filePath(QStringLiteral("SLOW.DAT")), server.home() + QStringLiteral("/upload/SLOW.DAT"))));
    QVERIFY2(control.responseCode() == 0, qPrintable(control.responseInfo()));
    const QString seen = QString::number(counts.size()) + QStringLiteral(" lines, last before 100 %: ")
        + QString::number(counts.size() > 1 ? counts.at(counts.size() - 2) : -1);
    QVERIFY2(counts.size() >= 3 && counts.first() > 0, qPrintable(seen));
    QVERIFY(std::is_sorted(counts.begin(), counts.end()));
    QCOMPARE(counts.last(), size);
}

void TestSecureTransports::ftpsToVsftpdWithStoreCa()
{
    VsftpdFixture server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    QVERIFY(makeUploadDir(server.home()));
    CurlFtpControl control(CurlFtpControl::Options{server.caFile(), {}, {}});
    // vsftpd reports real paths: its login directory is not chrooted.
    roundTrip(control, session(server.address()), server.home(), server.home() + QStringLiteral("/upload"),
              server.home() + QStringLiteral("/upload"));
}

void TestSecureTransports::sftpToOpenSsh_data()
{
    QTest::addColumn<bool>("withKey");
    QTest::addColumn<bool>("relativeDirectory");
    QTest::newRow("password, absolute directory") << false << false;
    QTest::newRow("password, directory relative to the login directory") << false << true;
    QTest::newRow("ed25519 key from [ssh] identity, stored password wrong") << true << false;
}

void TestSecureTransports::sftpToOpenSsh()
{
    QFETCH(bool, withKey);
    QFETCH(bool, relativeDirectory);
    SshdFixture server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    QVERIFY(makeUploadDir(server.home()));
    QTemporaryDir config;
    const QString knownHosts = config.filePath(QStringLiteral("known_hosts"));
    QVERIFY(writeText(knownHosts, server.knownHostsLine(true)));
    CurlFtpControl::Options options{{}, knownHosts, {}};
    if (withKey) {
        options.identityFile = server.makeIdentity();
        QVERIFY2(!options.identityFile.isEmpty(), qPrintable(server.error()));
    }
    CurlFtpControl control(options);
    const QString upload = server.home() + QStringLiteral("/upload");
    // A relative directory is reported as the real path, never as libcurl's "/~/...".
    roundTrip(control, session(server.address(), withKey ? QStringLiteral("wrong") : TestAccount::password()),
              server.home(), relativeDirectory ? QStringLiteral("upload") : upload, upload);
}

void TestSecureTransports::refusals_data()
{
    QTest::addColumn<QString>("server");     // vsftpd-self-signed, vsftpd-plain, sshd
    QTest::addColumn<QString>("knownHosts"); // sshd: own, other, none (no such file), empty
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("pattern");    // %HOST% and %FILE% (the known-hosts file) filled in

    const QString fingerprint = QStringLiteral("ssh-ed25519 SHA256:[A-Za-z0-9+/]{43}");
    QTest::newRow("self-signed certificate without [tls] cafile")
        << "vsftpd-self-signed" << "" << TestAccount::password()
        << "Certificate of %HOST% not trusted \\(SSL certificate problem: self[- ]signed certificate\\): "
           "add its CA to \\[tls\\] cafile in platform\\.ini";
    QTest::newRow("ftps:// to a server without TLS")
        << "vsftpd-plain" << "" << TestAccount::password() << "Server %HOST% refused TLS: it offers no FTPS";
    QTest::newRow("unknown host key") << "sshd" << "empty" << TestAccount::password()
                                      << "Unknown host key for %HOST% \\(" + fingerprint + "\\): add it to %FILE%";
    QTest::newRow("no known-hosts file") << "sshd" << "none" << TestAccount::password()
                                         << "Unknown host key for %HOST% \\(" + fingerprint + "\\): add it to %FILE%";
    QTest::newRow("changed host key")
        << "sshd" << "other" << TestAccount::password()
        << "Host key for %HOST% changed \\(now " + fingerprint + "\\): if the server's key was replaced, update %FILE%";
    QTest::newRow("wrong SFTP password") << "sshd" << "own" << "wrong"
                                         << "SFTP login as zqtest refused: check login and password";
}

void TestSecureTransports::refusals()
{
    QFETCH(QString, server);
    QFETCH(QString, knownHosts);
    QFETCH(QString, password);
    QFETCH(QString, pattern);

    VsftpdFixture::Options ftpOptions;
    ftpOptions.selfSigned = server == QLatin1String("vsftpd-self-signed");
    ftpOptions.tls = server != QLatin1String("vsftpd-plain");
    VsftpdFixture vsftpd(ftpOptions);
    SshdFixture sshd;
    QString address;
    QString home;
    if (server == QLatin1String("sshd")) {
        QVERIFY2(sshd.start(), qPrintable(sshd.error()));
        address = sshd.address();
        home = sshd.home();
    } else {
        QVERIFY2(vsftpd.start(), qPrintable(vsftpd.error()));
        address = QStringLiteral("ftps://") + vsftpd.address().section(QStringLiteral("://"), -1);
        home = vsftpd.home();
    }
    QTemporaryDir config;
    const QString knownHostsFile = config.filePath(QStringLiteral("known_hosts"));
    if (knownHosts != QLatin1String("none"))
        QVERIFY(writeText(knownHostsFile, knownHosts == QLatin1String("empty") ? QString()
                                                                               : sshd.knownHostsLine(knownHosts == "own")));
    QTemporaryDir local;
    QVERIFY(writeFile(local.filePath(QStringLiteral("SALES.DAT")), "data"));

    CurlFtpControl control(CurlFtpControl::Options{{}, knownHostsFile, {}});
    QVERIFY(run(control, session(address, password),
                FtpCommand::put(local.filePath(QStringLiteral("SALES.DAT")), home + QStringLiteral("/SALES.DAT"))));
    QVERIFY(control.responseCode() != 0);
    const QString host = address.section(QStringLiteral("://"), -1);
    pattern.replace(QStringLiteral("%HOST%"), QRegularExpression::escape(host))
        .replace(QStringLiteral("%FILE%"), QRegularExpression::escape(knownHostsFile));
    const QRegularExpression expected(QLatin1Char('^') + pattern + QLatin1Char('$'));
    QVERIFY2(expected.match(control.responseInfo()).hasMatch(), qPrintable(control.responseInfo()));
    QVERIFY2(QDir(home).entryList(QDir::Files).isEmpty(), "a refused upload leaves no file");
}

void TestSecureTransports::certificateProbe_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("withCa");
    QTest::addColumn<int>("failure"); // FtpsCertificateProbe::Failure
    QTest::newRow("server's CA given") << true << true << int(FtpsCertificateProbe::Failure::None);
    QTest::newRow("server's CA not given") << true << false << int(FtpsCertificateProbe::Failure::Untrusted);
    QTest::newRow("server without TLS") << false << true << int(FtpsCertificateProbe::Failure::NoTls);
}

// The probe connects to 127.0.0.1, which the server's certificate names. An approved
// certificate gives the pin of its public key, as openssl computes it.
void TestSecureTransports::certificateProbe()
{
    QFETCH(bool, tls);
    QFETCH(bool, withCa);
    QFETCH(int, failure);
    VsftpdFixture::Options options;
    options.tls = tls;
    VsftpdFixture server(options);
    QVERIFY2(server.start(), qPrintable(server.error()));
    VsftpdFixture other; // its CA is given when the server's is not
    QVERIFY2(!tls || withCa || other.start(), qPrintable(other.error()));
    const QList<QSslCertificate> trusted =
        tls ? QSslCertificate::fromPath(withCa ? server.caFile() : other.caFile(), QSsl::Pem) : QList<QSslCertificate>{};
    QVERIFY(!tls || !trusted.isEmpty());

    const int port = server.address().section(QLatin1Char(':'), -1).toInt();
    FtpsCertificateProbe probe(QStringLiteral("127.0.0.1"), port, trusted, 10);
    std::optional<FtpsCertificateProbe::Result> result;
    QObject::connect(&probe, &FtpsCertificateProbe::finished, [&](const FtpsCertificateProbe::Result& r) { result = r; });
    probe.start();
    QVERIFY(zq::PumpUntil([&] { return result.has_value(); }, 20000));
    QVERIFY2(int(result->failure) == failure, qPrintable(result->detail));
    if (failure != int(FtpsCertificateProbe::Failure::None)) {
        QVERIFY(result->pin.isEmpty());
        return;
    }
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {"x509", "-noout", "-pubkey", "-in",
                                              QFileInfo(server.caFile()).path() + QStringLiteral("/server.pem")});
    QVERIFY(openssl.waitForFinished(10000));
    QByteArray pem = openssl.readAllStandardOutput();
    pem.replace("-----BEGIN PUBLIC KEY-----", "").replace("-----END PUBLIC KEY-----", "");
    const QByteArray key = QByteArray::fromBase64(pem.simplified().replace(' ', ""));
    QVERIFY(!key.isEmpty());
    QCOMPARE(result->pin, QStringLiteral("sha256//")
                              + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toBase64()));
}

QTEST_GUILESS_MAIN(TestSecureTransports)
#include "tst_SecureTransports.moc"
