// The FTP session engine over the real transfer control against the servers stores and their
// vendors run, each started by the test on free loopback ports: ProFTPD 1.3.8 (mod_tls at its
// defaults, mod_sftp, mod_quotatab), Pure-FTPd demanding TLS, and pyftpdlib dropping idle
// sessions. The engine's rows are what the host reads after "FT": an upload counts only when
// the server kept the file, a server's refusal reaches the host in its own words, and one
// control serves many commands in a row as one bridge does.
#include "platform/MachineRoot.h"
#include "protocols/ftp/CurlFtpControl.h"
#include "settings/SettingsReader.h"
#include "support/ProftpdFixture.h"
#include "support/PureFtpdFixture.h"
#include "support/TestFiles.h"
#include "transfers/FtpEngine.h"

#include "base/PumpUntil.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using zq::CurlFtpControl;
using zq::FtpEngine;
using zq::test::ProftpdFixture;
using zq::test::PureFtpdFixture;
using zq::test::randomBytes;
using zq::test::readFile;
using zq::test::writeFile;

namespace {

class NoSettings : public zq::SettingsReader {
public:
    QString setting(zq::Setting) override { return {}; }
};

// One engine over one real control, as in one running bridge, with drive C in a temporary
// machine root. The rows are those the host is sent, as "code text".
struct Rig {
    QTemporaryDir rootDir;
    zq::MachineRoot root{rootDir.path()};
    NoSettings settings;
    CurlFtpControl control;
    FtpEngine engine;
    QStringList rows;

    explicit Rig(const CurlFtpControl::Options& options = {})
        : control(options), engine(control, settings, root, QStringLiteral("group.example.com"))
    {
        QDir().mkpath(root.driveC());
        QObject::connect(&engine, &FtpEngine::statusRow,
                         [this](const QString& code, const QString& text) { rows << code + QLatin1Char(' ') + text; });
    }
    QString onDriveC(const QString& name) const { return root.driveC() + QLatin1Char('/') + name; }
    // The one row the last engine call added; "" when it added none or several.
    QString lastRow(qsizetype rowsBefore) const { return rows.size() == rowsBefore + 1 ? rows.last() : QString(); }
};

// A server's log in the test's output, line by line (a failure message is cut short).
void showLog(const char* title, const QString& text)
{
    qInfo("%s:", title);
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        qInfo("  %s", qPrintable(line));
}

QStringList filesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

} // namespace

class TestRealFtpServers : public QObject {
    Q_OBJECT
private slots:
    void uploadPastQuota_data();
    void uploadPastQuota();
    void downloadsThenUploadsOnOneControl();
    void refusalBeforeLogin_data();
    void refusalBeforeLogin();
    void serverDroppedIdleSession_data();
    void serverDroppedIdleSession();
};

// ProFTPD with a 100,000-byte upload quota (hard: the file is removed once it passes). Over
// SFTP the server takes the whole file, then removes it on close without saying so on the
// wire; over FTPS it answers the STOR with a multi-line 552 and closes the data connection
// while the file is still being sent. Either way the upload is no success.
void TestRealFtpServers::uploadPastQuota_data()
{
    QTest::addColumn<QString>("transport"); // ftps or sftp
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("row"); // a pattern of the whole row

    QTest::newRow("sftp, within the quota") << "sftp" << 60000 << "211 Transmit OK";
    QTest::newRow("ftps, within the quota") << "ftps" << 60000 << "211 Transmit OK";
    // SFTP's close of the file says nothing of the quota: the size check finds the file gone.
    QTest::newRow("sftp, 300,000 bytes: the server removed the file")
        << "sftp" << 300000 << "992 Server 127.0.0.1:\\d+ did not keep SALES\\.DAT: it has no such file after the upload";
    // The server's 552, of three lines, not the socket error after it; but libcurl reads no
    // reply while it writes an upload, and a server that breaks the data connection before
    // the last bytes are written leaves only the socket's error.
    QTest::newRow("ftps, 300,000 bytes: the server's 552")
        << "ftps" << 300000
        << "992 (552 Transfer aborted\\. Disk quota exceeded STOR: notice: quota reached: used [0-9.]+ of 100000\\.00 upload "
           "bytes STOR: notice: quota reached: '//SALES\\.DAT' removed|Send failure: (Broken pipe|Connection reset by peer))";
}

void TestRealFtpServers::uploadPastQuota()
{
    QFETCH(QString, transport);
    QFETCH(int, size);
    QFETCH(QString, row);

    ProftpdFixture::Options options;
    options.uploadQuota = 100000;
    ProftpdFixture server(options);
    QVERIFY2(server.start(), qPrintable(server.error()));
    QTemporaryDir config;
    const QString knownHosts = config.filePath(QStringLiteral("known_hosts"));
    QVERIFY(writeFile(knownHosts, server.knownHostsLine().toUtf8()));
    Rig rig(CurlFtpControl::Options{server.caFile(), knownHosts, {}});
    const QByteArray data = randomBytes(size, 30);
    QVERIFY(writeFile(rig.onDriveC(QStringLiteral("SALES.DAT")), data));

    const QString address = transport == QLatin1String("sftp") ? server.sftpAddress() : server.ftpsAddress();
    rig.engine.ediSend(ProftpdFixture::user(), ProftpdFixture::password(), address, QStringLiteral("c:\\SALES.DAT"),
                       QStringLiteral("/"), QStringLiteral("TP"));
    const QString got = rig.lastRow(0);
    const QRegularExpression expected(QLatin1Char('^') + row + QLatin1Char('$'));
    if (!expected.match(got).hasMatch()) {
        showLog("the server's commands", server.log(ProftpdFixture::Log::Commands));
        showLog("the server's quota log", server.log(ProftpdFixture::Log::Quota));
    }
    QVERIFY2(expected.match(got).hasMatch(), qPrintable(rig.rows.join(QStringLiteral(" | "))));

    if (got.startsWith(QLatin1String("211"))) {
        QCOMPARE(readFile(server.home() + QStringLiteral("/SALES.DAT")), data);
    } else {
        // The server's own account of it, and nothing left on the server.
        // The server may still be removing the file as the host reads its row.
        const auto removed = [&] {
            const QString quotaLog = server.log(ProftpdFixture::Log::Quota);
            return quotaLog.contains(QLatin1String("quota reached")) && quotaLog.contains(QLatin1String("SALES.DAT' removed"))
                && filesIn(server.home()).isEmpty();
        };
        QVERIFY2(zq::PumpUntil(removed, 10000), qPrintable(server.log(ProftpdFixture::Log::Quota)));
    }
}

// The sequence of a till that fetches its Symtio file several times ("FT SY": cd, pwd, get)
// and then uploads ("FT TP": cd, pwd, put), all on one control, over FTPS to ProFTPD at its
// TLS defaults. Every command is answered on its own; none inherits a reply meant for another.
void TestRealFtpServers::downloadsThenUploadsOnOneControl()
{
    ProftpdFixture server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    const QString symtioDir = server.home() + QLatin1Char('/') + ProftpdFixture::user();
    QVERIFY(QDir().mkpath(symtioDir));
    const QByteArray gift = randomBytes(200 * 1024 + 7, 31);
    QVERIFY(writeFile(symtioDir + QStringLiteral("/GIFT.DAT"), gift));
    Rig rig(CurlFtpControl::Options{server.caFile(), {}, {}});

    constexpr int kDownloads = 6;
    constexpr int kUploads = 3;
    QStringList outcomes;
    QStringList expected;
    for (int i = 1; i <= kDownloads; ++i) {
        const qsizetype before = rig.rows.size();
        rig.engine.ediRcv(ProftpdFixture::user(), ProftpdFixture::password(), server.ftpsAddress(),
                          QStringLiteral("c:\\GIFT.DAT"), QLatin1Char('/') + ProftpdFixture::user(), QStringLiteral("SY"));
        QString outcome = QStringLiteral("get %1: ").arg(i) + rig.rows.mid(before).join(QStringLiteral(" | "));
        if (outcome.endsWith(QLatin1String("211 Receive OK")) && readFile(rig.onDriveC(QStringLiteral("GIFT.DAT"))) != gift)
            outcome += QStringLiteral(" (but the file differs)");
        outcomes << outcome;
        expected << QStringLiteral("get %1: 211 Receive OK").arg(i);
    }
    for (int i = 1; i <= kUploads; ++i) {
        const QString name = QStringLiteral("UP%1.DAT").arg(i);
        const QByteArray data = randomBytes(200 * 1024 + i, 40 + i);
        QVERIFY(writeFile(rig.onDriveC(name), data));
        const qsizetype before = rig.rows.size();
        rig.engine.ediSend(ProftpdFixture::user(), ProftpdFixture::password(), server.ftpsAddress(),
                           QStringLiteral("c:\\") + name, QStringLiteral("/"), QStringLiteral("TP"));
        QString outcome = QStringLiteral("put %1: ").arg(i) + rig.rows.mid(before).join(QStringLiteral(" | "));
        if (outcome.endsWith(QLatin1String("211 Transmit OK")) && readFile(server.home() + QLatin1Char('/') + name) != data)
            outcome += QStringLiteral(" (but the server's file differs)");
        outcomes << outcome;
        expected << QStringLiteral("put %1: 211 Transmit OK").arg(i);
    }
    // All outcomes at once, with the control connection's traffic as the server logged it.
    if (outcomes != expected)
        showLog("the server's commands", server.log(ProftpdFixture::Log::Commands));
    QVERIFY2(outcomes == expected, qPrintable(outcomes.join(QLatin1Char('\n'))));
}

// Pure-FTPd demanding TLS refuses a cleartext session with a 421 right after the greeting.
// Written as ftps:// the address works; written without, the host reads the server's 421 and
// how to write the address, never a time-out. (The wording around the server's text is not
// fixed: the row holds the 421 with one of its lines, and "ftps://".)
void TestRealFtpServers::refusalBeforeLogin_data()
{
    QTest::addColumn<bool>("withScheme");
    QTest::addColumn<QString>("rowStart");
    QTest::newRow("ftps:// address") << true << "211 Transmit OK";
    QTest::newRow("address without ftps://: the server's 421 and a hint") << false << "992 ";
}

void TestRealFtpServers::refusalBeforeLogin()
{
    QFETCH(bool, withScheme);
    QFETCH(QString, rowStart);
    PureFtpdFixture server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    Rig rig(CurlFtpControl::Options{server.caFile(), {}, {}});
    const QByteArray data = randomBytes(50 * 1024, 32);
    QVERIFY(writeFile(rig.onDriveC(QStringLiteral("SALES.DAT")), data));

    rig.engine.ediSend(PureFtpdFixture::user(), PureFtpdFixture::password(),
                       withScheme ? server.ftpsAddress() : server.address(), QStringLiteral("c:\\SALES.DAT"),
                       QStringLiteral("/"), QStringLiteral("TP"));
    const QString row = rig.lastRow(0);
    QVERIFY2(row.startsWith(rowStart), qPrintable(rig.rows.join(QStringLiteral(" | "))));
    if (withScheme) {
        QCOMPARE(readFile(server.home() + QStringLiteral("/SALES.DAT")), data);
        return;
    }
    QVERIFY2(row.contains(QLatin1String("421")), qPrintable(row));
    QVERIFY2(row.contains(QLatin1String("Sorry, cleartext sessions and weak ciphers are not accepted on this server."))
                 || row.contains(QLatin1String("Please reconnect using TLS security mechanisms.")),
             qPrintable(row));
    QVERIFY2(row.contains(QLatin1String("ftps://")), qPrintable(row));
    QCOMPARE(filesIn(server.home()), QStringList());
}

// ProFTPD ends a session idle for 2 s, as servers and firewalls do with idle connections.
// The next FT, upload or download, logs in afresh and succeeds.
void TestRealFtpServers::serverDroppedIdleSession_data()
{
    QTest::addColumn<bool>("thenDownload");
    QTest::newRow("upload, idle past the server's time-out, upload") << false;
    QTest::newRow("upload, idle past the server's time-out, download") << true;
}

void TestRealFtpServers::serverDroppedIdleSession()
{
    QFETCH(bool, thenDownload);
    ProftpdFixture::Options options;
    options.idleTimeoutSeconds = 2;
    ProftpdFixture server(options);
    QVERIFY2(server.start(), qPrintable(server.error()));
    const QByteArray gift = randomBytes(100 * 1024, 33);
    QVERIFY(writeFile(server.home() + QStringLiteral("/GIFT.DAT"), gift));
    Rig rig;
    const QByteArray data = randomBytes(100 * 1024, 34);
    QVERIFY(writeFile(rig.onDriveC(QStringLiteral("SALES.DAT")), data));

    rig.engine.ediSend(server.user(), server.password(), server.ftpAddress(), QStringLiteral("c:\\SALES.DAT"),
                       QStringLiteral("/"), QStringLiteral("TP"));
    QCOMPARE(rig.rows, QStringList{QStringLiteral("211 Transmit OK")});
    QVERIFY2(zq::PumpUntil([&] { return server.output().contains(QLatin1String("idle"), Qt::CaseInsensitive); }, 10000),
             qPrintable(server.output()));

    if (thenDownload) {
        rig.engine.ediRcv(server.user(), server.password(), server.ftpAddress(), QStringLiteral("c:\\GIFT.DAT"),
                          QStringLiteral("/"), QStringLiteral("SY"));
        QCOMPARE(rig.rows, (QStringList{QStringLiteral("211 Transmit OK"), QStringLiteral("211 Receive OK")}));
        QCOMPARE(readFile(rig.onDriveC(QStringLiteral("GIFT.DAT"))), gift);
    } else {
        rig.engine.ediSend(server.user(), server.password(), server.ftpAddress(), QStringLiteral("c:\\SALES.DAT"),
                           QStringLiteral("/"), QStringLiteral("TP"));
        QCOMPARE(rig.rows, (QStringList{QStringLiteral("211 Transmit OK"), QStringLiteral("211 Transmit OK")}));
        QCOMPARE(readFile(server.home() + QStringLiteral("//SALES.DAT")), data);
    }
}

QTEST_GUILESS_MAIN(TestRealFtpServers)
#include "tst_RealFtpServers.moc"
