// The FTP session engine against a real pyftpdlib server on 127.0.0.1: the status texts in
// order, the outcome rows, the remote names (dated "BC", SAN prefix for the group server),
// the directory check, failures that must never read as success, and credentials with
// control characters, which never reach a (vsftpd) server.
#include "base/PumpUntil.h"
#include "platform/MachineRoot.h"
#include "protocols/ftp/CurlFtpControl.h"
#include "settings/SettingsReader.h"
#include "support/FtpServerFixture.h"
#include "support/ServerTools.h"
#include "support/VsftpdFixture.h"
#include "transfers/FtpEngine.h"

#include "support/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using zq::CurlFtpControl;
using zq::FtpCommand;
using zq::FtpControl;
using zq::FtpEngine;
using zq::FtpSession;
using zq::Outcome;
using zq::test::FtpServerFixture;

using zq::test::randomBytes;

namespace {

// Settings come from a plain hash that each test fills, looked up by the key that settingDef gives
// for the setting; a key that was never inserted reads as an empty QString, so an empty map acts
// as if nothing is configured.
class MapSettings : public zq::SettingsReader {
public:
    QHash<QString, QString> values; // by registry value name
    QString setting(zq::Setting s) override { return values.value(QLatin1String(zq::settingDef(s).key)); }
};

// A control with a scripted response, for the chunked response collection.
class ScriptedControl : public FtpControl {
public:
    // The whole reply that getChunk hands out piece by piece, with read counting the characters
    // already handed out; a test that reuses the control must reset both.
    QString response;
    int read = 0;
    void cancel() override {}
    void setRequestTimeout(int) override {}
    // Always succeeds and does nothing, so only the collection of the response is exercised.
    Outcome execute(const std::optional<FtpSession>&, const FtpCommand&) override { return Outcome::success(); }
    bool stillExecuting() const override { return false; }
    // Returns at most maxChars characters starting at read and moves read past them; once read
    // reaches the end it returns an empty string. With 2500 characters and maxChars 1024, the
    // calls would return 1024, 1024, 452 and then 0 characters.
    QString getChunk(int maxChars) override
    {
        const QString chunk = response.mid(read, maxChars);
        read += int(chunk.size());
        return chunk;
    }
    int responseCode() const override { return 0; }
    QString responseInfo() const override { return {}; }
};

// A file that cannot be opened reads as the marker "<missing>", so a failed QCOMPARE shows it as
// missing rather than as an empty file.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// One engine over a real control, with drive C in a temporary machine root.
struct Rig {
    // Members are built in declaration order: rootDir must come before root, which takes its path,
    // and settings, root and control must come before engine, which is built from them.
    QTemporaryDir rootDir;
    zq::MachineRoot root{rootDir.path()};
    MapSettings settings;
    CurlFtpControl control;
    FtpEngine engine;
    QStringList statuses;
    QList<QStringList> rows;

    // By default the group server is a name no fixture answers to, so no upload is renamed unless
    // a test passes the fixture's own address.
    explicit Rig(const QString& groupServer = QStringLiteral("group.example.com"))
        : engine(control, settings, root, groupServer)
    {
        // putOnDriveC writes into this directory, so it must exist first.
        QDir().mkpath(root.driveC());
        // Both slots append in emission order, so a test can compare the whole sequence of
        // statuses and rows.
        QObject::connect(&engine, &FtpEngine::cmStatusChanged, [this](const QString& text) { statuses << text; });
        QObject::connect(&engine, &FtpEngine::statusRow,
                         [this](const QString& code, const QString& text) { rows << QStringList{code, text}; });
    }
    // True only when the file opened and every byte of data was written.
    bool putOnDriveC(const QString& name, const QByteArray& data)
    {
        QFile file(root.driveC() + QLatin1Char('/') + name);
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
    }
};

} // namespace

class TestFtpEngine : public QObject {
    Q_OBJECT
private slots:
    void remoteFileName_data();
    void remoteFileName();
    void responseIsCollectedInChunks();
    void upload_data();
    void upload();
    void uploadFailures_data();
    void uploadFailures();
    void serverDiesDuringUpload();
    void cancelDuringUpload();
    void download();
    void downloadOfMissingFile();
    void controlCharactersInCredentials_data();
    void controlCharactersInCredentials();
};

// RemoteFileName runs with group server "group.example.com", prefix "S" and the date 2024-03-02.
// "A.B.C" to "BC" gives "A_20240302.dat": the part before the first dot, an underscore, the date
// as yyyyMMdd and ".dat". The group-server rows show the prefix is added only on an exact match,
// so a trailing blank or a different case keeps the name unchanged.
void TestFtpEngine::remoteFileName_data()
{
    QTest::addColumn<QString>("baseName");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("expected");
    const QString group = QStringLiteral("group.example.com");
    QTest::newRow("BC dated") << "SALES.DAT" << "BC" << "bnc.example.com" << "SALES_20240302.dat";
    QTest::newRow("BC first dot only") << "A.B.C" << "BC" << "bnc.example.com" << "A_20240302.dat";
    QTest::newRow("BC without dot") << "NODOT" << "BC" << "bnc.example.com" << "NODOT_20240302.dat";
    QTest::newRow("group server gets SAN") << "X.DAT" << "AT" << group << "SX.DAT";
    QTest::newRow("group server compared untrimmed") << "X.DAT" << "AT" << group + QLatin1Char(' ') << "X.DAT";
    QTest::newRow("group server compared with case") << "X.DAT" << "AT" << group.toUpper() << "X.DAT";
    QTest::newRow("other server keeps name") << "X.DAT" << "TP" << "parable.example.com" << "X.DAT";
}

void TestFtpEngine::remoteFileName()
{
    QFETCH(QString, baseName);
    QFETCH(QString, target);
    QFETCH(QString, server);
    // A fixed date keeps the expected names stable whatever day the test runs.
    QTEST(FtpEngine::RemoteFileName(baseName, target, server, QStringLiteral("group.example.com"), QStringLiteral("S"),
                                    QDate(2024, 3, 2)),
          "expected");
}

// The second call runs against an empty script and must yield an empty response, so a response is
// not carried over from one call to the next.
void TestFtpEngine::responseIsCollectedInChunks()
{
    ScriptedControl control;
    control.response = QString(2500, QLatin1Char('d'));
    MapSettings settings;
    zq::MachineRoot root(QStringLiteral("/nonexistent"));
    FtpEngine engine(control, settings, root, {});
    engine.ediGetResponse();
    QCOMPARE(engine.sFtpResponse(), control.response);
    control.response.clear();
    // read is reset too, since getChunk resumes from it.
    control.read = 0;
    engine.ediGetResponse();
    QCOMPARE(engine.sFtpResponse(), QString());
}

void TestFtpEngine::upload_data()
{
    QTest::addColumn<QString>("loginArg");
    QTest::addColumn<QString>("passwordArg");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("toGroupServer");
    QTest::addColumn<bool>("pwdTrailingSlash");
    QTest::addColumn<QString>("remoteFile"); // under the server's home; DATE: today as YYYYMMDD

    // The fixture's password contains '@', ':' and '/'; success shows that it reaches the server
    // unchanged.
    QTest::newRow("root directory") << "till" << "p@ss:wo/rd" << "/" << "TP" << false << false << "SALES.DAT";
    // The account has no blanks, so success shows that login, password and directory are trimmed
    // before use; the expected status line still shows the directory as it was passed in.
    QTest::newRow("subdirectory, settings with blanks") << " till " << " p@ss:wo/rd " << " /incoming " << "AT" << false << false << "incoming/SALES.DAT";
    QTest::newRow("server answers with trailing slash") << "till" << "p@ss:wo/rd" << "/incoming" << "ST" << false << true << "incoming/SALES.DAT";
    QTest::newRow("BC dated name") << "till" << "p@ss:wo/rd" << "/incoming" << "BC" << false << false << "incoming/SALES_DATE.dat";
    // The Rig gets the fixture's address as its group server, so the SAN setting "1234567" becomes
    // the prefix of the remote name.
    QTest::newRow("group server SAN prefix") << "till" << "p@ss:wo/rd" << "/" << "AT" << true << false << "1234567SALES.DAT";
}

void TestFtpEngine::upload()
{
    QFETCH(QString, loginArg);
    QFETCH(QString, passwordArg);
    QFETCH(QString, directory);
    QFETCH(QString, target);
    QFETCH(bool, toGroupServer);
    QFETCH(bool, pwdTrailingSlash);
    QFETCH(QString, remoteFile);

    FtpServerFixture::Options options;
    options.password = QStringLiteral("p@ss:wo/rd");
    options.pwdTrailingSlash = pwdTrailingSlash;
    FtpServerFixture server(options);
    QVERIFY2(server.start(), qPrintable(server.error()));
    QVERIFY(QDir(server.home()).mkdir(QStringLiteral("incoming")));

    Rig rig(toGroupServer ? server.address() : QStringLiteral("group.example.com"));
    rig.settings.values.insert(QStringLiteral("SAN"), QStringLiteral("1234567"));
    const QByteArray data = randomBytes(2 * 1024 * 1024 + 3, 1234);
    QVERIFY(rig.putOnDriveC(QStringLiteral("SALES.DAT"), data));

    // The date is taken before the upload starts; if midnight passes during the upload, the name
    // carries the new day, so the check below tries both.
    const QDate before = QDate::currentDate();
    const QString result = rig.engine.ediSend(loginArg, passwordArg, server.address(), QStringLiteral("c:\\SALES.DAT"),
                                              directory, target);
    QCOMPARE(result, QString());
    // A successful upload emits exactly one row, and no failure row comes before it.
    QCOMPARE(rig.rows, (QList<QStringList>{{QStringLiteral("211"), QStringLiteral("Transmit OK")}}));
    QCOMPARE(rig.statuses, (QStringList{QStringLiteral("Logging in to ") + server.address(),
                                        QStringLiteral("Changing to Dir ") + directory,
                                        QStringLiteral("Sending File SALES.DAT"), QStringLiteral("FTP Complete")}));
    QString path = server.home() + QLatin1Char('/') + remoteFile;
    if (remoteFile.contains(QLatin1String("DATE"))) {
        const QString today = path;
        path.replace(QLatin1String("DATE"), before.toString(QStringLiteral("yyyyMMdd")));
        if (!QFile::exists(path)) // the day changed during the upload
            path = QString(today).replace(QLatin1String("DATE"), QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
    }
    QCOMPARE(readFile(path), data);
}

void TestFtpEngine::uploadFailures_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("localPath");
    QTest::addColumn<bool>("pwdTrailingSlash");
    QTest::addColumn<QString>("errorStart");

    QTest::newRow("bad login") << "wrong" << "/incoming" << "c:\\SALES.DAT" << false << "530 ";
    QTest::newRow("directory does not exist") << "secret" << "/missing" << "c:\\SALES.DAT" << false << "550 ";
    // The server reports "/incoming/" for PWD; the error shows the reply with its trailing slash
    // removed, yet it still differs from the relative "incoming" that was asked for, so the engine
    // refuses.
    QTest::newRow("server reports directory differently") << "secret" << "incoming" << "c:\\SALES.DAT" << true
        << "Server reports directory /incoming instead of incoming";
    // Both a ".." that climbs out of drive C and a different drive letter are refused with the
    // same text.
    QTest::newRow("local path leaves drive C") << "secret" << "/incoming" << "c:\\..\\SALES.DAT" << false << "Path not on drive C: ";
    QTest::newRow("local path on another drive") << "secret" << "/incoming" << "d:\\SALES.DAT" << false << "Path not on drive C: ";
    QTest::newRow("local file missing") << "secret" << "/incoming" << "c:\\NONE.DAT" << false << "Cannot read local file ";
}

void TestFtpEngine::uploadFailures()
{
    QFETCH(QString, password);
    QFETCH(QString, directory);
    QFETCH(QString, localPath);
    QFETCH(bool, pwdTrailingSlash);
    QFETCH(QString, errorStart);

    FtpServerFixture::Options options;
    options.pwdTrailingSlash = pwdTrailingSlash;
    FtpServerFixture server(options);
    QVERIFY2(server.start(), qPrintable(server.error()));
    QVERIFY(QDir(server.home()).mkdir(QStringLiteral("incoming")));
    Rig rig;
    QVERIFY(rig.putOnDriveC(QStringLiteral("SALES.DAT"), "data"));

    QCOMPARE(rig.engine.ediSend(QStringLiteral("till"), password, server.address(), localPath, directory, QStringLiteral("TP")),
             QStringLiteral("Fail"));
    // Every failure gives exactly one row with code 992, and its text is also the last status.
    QCOMPARE(rig.rows.size(), 1);
    QCOMPARE(rig.rows.first().first(), QStringLiteral("992"));
    const QString text = rig.rows.first().last();
    QVERIFY2(text.startsWith(errorStart), qPrintable(text));
    QCOMPARE(rig.statuses.last(), text);
    QVERIFY(!rig.statuses.contains(QStringLiteral("FTP Complete")));
    // The target directory must stay empty: no partial or renamed file is left on the server.
    QVERIFY(QDir(server.home() + QStringLiteral("/incoming")).isEmpty());
}

void TestFtpEngine::serverDiesDuringUpload()
{
    FtpServerFixture::Options options;
    // At 128 KiB a second, the 4 MiB file needs about 32 s (4 × 1024 / 128), so the server is
    // still receiving when it is killed.
    options.bytesPerSecond = 128 * 1024;
    FtpServerFixture server(options);
    QVERIFY2(server.start(), qPrintable(server.error()));
    Rig rig;
    QVERIFY(rig.putOnDriveC(QStringLiteral("SALES.DAT"), randomBytes(4 * 1024 * 1024, 1234)));
    // The server is killed as soon as the control reports that the transfer has begun.
    QObject::connect(&rig.control, &FtpControl::stateChanged, [&](FtpControl::State state) {
        if (state == FtpControl::State::Transferring)
            server.kill();
    });

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(rig.engine.ediSend(QStringLiteral("till"), QStringLiteral("secret"), server.address(),
                                QStringLiteral("c:\\SALES.DAT"), QStringLiteral("/"), QStringLiteral("TP")),
             QStringLiteral("Fail"));
    // The failure must arrive within the engine's request time-out plus 10 s of margin, not hang.
    QVERIFY(clock.elapsed() < (FtpEngine::kRequestTimeoutSeconds + 10) * 1000);
    QCOMPARE(rig.rows.size(), 1);
    QCOMPARE(rig.rows.first().first(), QStringLiteral("992"));
    QVERIFY(!rig.statuses.contains(QStringLiteral("FTP Complete")));
}

void TestFtpEngine::cancelDuringUpload()
{
    FtpServerFixture::Options options;
    options.bytesPerSecond = 128 * 1024;
    FtpServerFixture server(options);
    QVERIFY2(server.start(), qPrintable(server.error()));
    Rig rig;
    QVERIFY(rig.putOnDriveC(QStringLiteral("SALES.DAT"), randomBytes(4 * 1024 * 1024, 1234)));
    // The cancel comes from inside the control's own signal, while the transfer is running; the
    // throttle keeps it running long enough for that.
    QObject::connect(&rig.control, &FtpControl::stateChanged, [&](FtpControl::State state) {
        if (state == FtpControl::State::Transferring)
            rig.control.cancel();
    });

    QCOMPARE(rig.engine.ediSend(QStringLiteral("till"), QStringLiteral("secret"), server.address(),
                                QStringLiteral("c:\\SALES.DAT"), QStringLiteral("/"), QStringLiteral("TP")),
             QStringLiteral("Fail"));
    // A cancel yields exactly one row with this exact text, not a transport error.
    QCOMPARE(rig.rows, (QList<QStringList>{{QStringLiteral("992"), QStringLiteral("Operation cancelled")}}));
}

void TestFtpEngine::download()
{
    FtpServerFixture server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    QVERIFY(QDir(server.home()).mkdir(QStringLiteral("till")));
    const QByteArray data = randomBytes(300 * 1024, 1234);
    QFile remote(server.home() + QStringLiteral("/till/GIFT.DAT"));
    QVERIFY(remote.open(QIODevice::WriteOnly) && remote.write(data) == data.size());
    remote.close();
    Rig rig;
    // A local file with other content already exists, so the test proves it is overwritten and not
    // appended to.
    QVERIFY(rig.putOnDriveC(QStringLiteral("GIFT.DAT"), "old"));

    QCOMPARE(rig.engine.ediRcv(QStringLiteral("till"), QStringLiteral("secret"), server.address(),
                               QStringLiteral("c:\\GIFT.DAT"), QStringLiteral("/till"), QStringLiteral("SY")),
             QString());
    QCOMPARE(rig.rows, (QList<QStringList>{{QStringLiteral("211"), QStringLiteral("Receive OK")}}));
    // Only the first three statuses are compared; the statuses after them are not fixed here.
    QCOMPARE(rig.statuses.mid(0, 3), (QStringList{QStringLiteral("Logging in to ") + server.address(),
                                                  QStringLiteral("Changing to Dir /till"),
                                                  QStringLiteral("Receiving File GIFT.DAT")}));
    QCOMPARE(readFile(rig.root.driveC() + QStringLiteral("/GIFT.DAT")), data);
}

void TestFtpEngine::downloadOfMissingFile()
{
    FtpServerFixture server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    Rig rig;
    // The local file exists before the call; a 550 for the remote file must leave no local file at
    // all.
    QVERIFY(rig.putOnDriveC(QStringLiteral("GIFT.DAT"), "old"));

    QCOMPARE(rig.engine.ediRcv(QStringLiteral("till"), QStringLiteral("secret"), server.address(),
                               QStringLiteral("c:\\GIFT.DAT"), QStringLiteral("/"), QStringLiteral("SY")),
             QStringLiteral("Fail"));
    QCOMPARE(rig.rows.size(), 1);
    QCOMPARE(rig.rows.first().first(), QStringLiteral("992"));
    QVERIFY2(rig.rows.first().last().startsWith(QLatin1String("550 ")), qPrintable(rig.rows.first().last()));
    QVERIFY2(!QFile::exists(rig.root.driveC() + QStringLiteral("/GIFT.DAT")), "the old file is gone, no partial file");
}

// Each refused row puts a control character in the login or password; the tab row shows that any
// control character is refused, not only line breaks, and the row text names which field held it.
void TestFtpEngine::controlCharactersInCredentials_data()
{
    using zq::test::TestAccount;
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QStringList>("row");

    QTest::newRow("clean credentials: uploaded, and the server's log shows the commands")
        << TestAccount::user() << TestAccount::password() << QStringList{"211", "Transmit OK"};
    QTest::newRow("CR LF and a command in the password")
        << TestAccount::user() << TestAccount::password() + "\r\nMKD injected-dir"
        << QStringList{"992", "Control character in FTP password: refused"};
    QTest::newRow("LF and a command in the login") << TestAccount::user() + "\nMKD injected-dir" << TestAccount::password()
                                                   << QStringList{"992", "Control character in FTP login: refused"};
    QTest::newRow("NUL in the password") << TestAccount::user() << TestAccount::password() + QChar(0) + "MKD injected-dir"
                                         << QStringList{"992", "Control character in FTP password: refused"};
    QTest::newRow("tab in the password") << TestAccount::user() << "Zq-test\t4711"
                                         << QStringList{"992", "Control character in FTP password: refused"};
}

// A real vsftpd that logs every command it receives: a refused login or password reaches
// it not at all, so no command hidden in them can run there.
void TestFtpEngine::controlCharactersInCredentials()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QStringList, row);
    zq::test::VsftpdFixture::Options options;
    // The credentials would travel in the clear, so a hidden command would reach the server's
    // command parser as a separate line.
    options.tls = false; // plain text, as a command hidden in a password would travel
    zq::test::VsftpdFixture server(options);
    QVERIFY2(server.start(), qPrintable(server.error()));
    Rig rig;
    QVERIFY(rig.putOnDriveC(QStringLiteral("SALES.DAT"), "data"));

    const QString result = rig.engine.ediSend(login, password, server.address(), QStringLiteral("c:\\SALES.DAT"),
                                              server.home(), QStringLiteral("TP"));
    // Success returns an empty string; a refusal returns "Fail".
    QCOMPARE(result, row.first() == QLatin1String("211") ? QString() : QStringLiteral("Fail"));
    QCOMPARE(rig.rows, QList<QStringList>{row});
    const QString log = server.log();
    // This holds for every row, the clean one included: no MKD reaches the server and no injected
    // directory is created.
    QVERIFY2(!log.contains(QLatin1String("MKD")), qPrintable(log));
    QVERIFY(!QFileInfo::exists(server.home() + QStringLiteral("/injected-dir")));
    // On success the log must show the STOR. On refusal it must not even show USER, so nothing of
    // the credentials is sent.
    if (row.first() == QLatin1String("211")) {
        QVERIFY2(log.contains(QLatin1String("\"STOR ")), qPrintable(log));
        QCOMPARE(readFile(server.home() + QStringLiteral("/SALES.DAT")), QByteArray("data"));
    } else {
        QVERIFY2(!log.contains(QLatin1String("\"USER ")), qPrintable(log));
    }
}

// Runs the test class under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestFtpEngine)
#include "tst_FtpEngine.moc"
