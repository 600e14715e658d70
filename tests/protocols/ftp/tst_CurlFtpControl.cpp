// The libcurl transfer control against a real pyftpdlib server on 127.0.0.1: sessions,
// cd/pwd, uploads and downloads byte for byte, refusals with the server's text, cancel,
// a dying server, the request time-out and FTP with explicit TLS.
#include "base/PumpUntil.h"
#include "FtpSteps.h"
#include "protocols/ftp/CurlFtpControl.h"
#include "support/FtpServerFixture.h"

#include "support/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using zq::CurlFtpControl;
using zq::FtpCommand;
using zq::FtpControl;
using zq::FtpSession;
using zq::Outcome;
using zq::test::FtpServerFixture;

using zq::test::randomBytes;
using zq::test::writeFile;

using zq::test::response;
using zq::test::run;

namespace {

// When the file cannot be opened, this returns the marker "<missing>" instead of empty bytes, so a
// comparison with expected data fails and shows why.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}


} // namespace

// Every test that needs a server starts its own FtpServerFixture, so a server's options, its home
// directory and its logins belong to that one test.
class TestCurlFtpControl : public QObject {
    Q_OBJECT
private slots:
    void serverMapping_data();
    void serverMapping();
    void changePrintPutGet();
    void credentialsWithUrlCharacters_data();
    void credentialsWithUrlCharacters();
    void refusals_data();
    void refusals();
    void uploadCountsWhatTheServerKept_data();
    void uploadCountsWhatTheServerKept();
    void failedCommandEndsTheSession();
    void commandsThatCannotStart();
    void cancelDuringUpload();
    void serverDiesDuringUpload();
    void silentServerTimesOut();
    void slowUploadLeavesLoopFree_data();
    void slowUploadLeavesLoopFree();
    void endsMidUpload_data();
    void endsMidUpload();
    void explicitTls();
};

// sessionOptions turns the text of the server setting into a base URL plus a TLS flag and an SFTP
// flag, or into nothing when the text is rejected.
void TestCurlFtpControl::serverMapping_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("baseUrl");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("sftp");

    QTest::newRow("plain host") << "ftp.example.com" << true << "ftp://ftp.example.com" << false << false;
    QTest::newRow("host and port") << "10.0.0.7:2121" << true << "ftp://10.0.0.7:2121" << false << false;
    // Blanks around the name are trimmed and a trailing slash is dropped, so both rows map to the
    // same base URL.
    QTest::newRow("blanks around") << "  ftp.example.com  " << true << "ftp://ftp.example.com" << false << false;
    QTest::newRow("ftp scheme") << "ftp://ftp.example.com/" << true << "ftp://ftp.example.com" << false << false;
    // ftps becomes ftp with requireTls set, which means explicit TLS on the plain FTP URL. The
    // scheme is matched regardless of case, and a given port such as 990 is kept.
    QTest::newRow("ftps is explicit TLS on ftp") << "ftps://secure.example.com" << true << "ftp://secure.example.com" << true << false;
    QTest::newRow("ftps upper case with port") << "FTPS://secure.example.com:990" << true << "ftp://secure.example.com:990" << true << false;
    QTest::newRow("sftp") << "sftp://files.example.com:2222" << true << "sftp://files.example.com:2222" << false << true;
    QTest::newRow("empty") << "" << false << "" << false << false;
    // Rejected inputs: user info, a path, a port above 65535, an empty or non-numeric port, a
    // blank inside the name, a scheme with no host, and any scheme other than ftp, ftps and sftp.
    QTest::newRow("user info") << "me@ftp.example.com" << false << "" << false << false;
    QTest::newRow("path") << "ftp.example.com/incoming" << false << "" << false << false;
    QTest::newRow("port out of range") << "ftp.example.com:70000" << false << "" << false << false;
    QTest::newRow("colon without port") << "ftp.example.com:" << false << "" << false << false;
    QTest::newRow("port not a number") << "ftp.example.com:ab" << false << "" << false << false;
    QTest::newRow("blank inside") << "ftp example.com" << false << "" << false << false;
    QTest::newRow("scheme only") << "sftp://" << false << "" << false << false;
    QTest::newRow("other scheme") << "http://ftp.example.com" << false << "" << false << false;
}

void TestCurlFtpControl::serverMapping()
{
    QFETCH(QString, server);
    QFETCH(bool, valid);
    // Only the valid rows go on to compare fields. For the others, the row passes once no options
    // were produced.
    const auto options = CurlFtpControl::sessionOptions(server);
    QCOMPARE(options.has_value(), valid);
    if (!valid)
        return;
    QTEST(options->baseUrl, "baseUrl");
    QTEST(options->requireTls, "tls");
    QTEST(options->sftp, "sftp");
}

void TestCurlFtpControl::changePrintPutGet()
{
    FtpServerFixture server;
    // When start fails, the fixture's error text goes into the failure message.
    QVERIFY2(server.start(), qPrintable(server.error()));
    QVERIFY(QDir(server.home()).mkdir(QStringLiteral("incoming")));
    QTemporaryDir local;
    const QByteArray data = randomBytes(3 * 1024 * 1024 + 17, 4711);
    QVERIFY(writeFile(local.filePath(QStringLiteral("SALES.DAT")), data));

    CurlFtpControl control;
    QSignalSpy states(&control, &FtpControl::stateChanged);
    // Passing a session with a command logs in. Passing std::nullopt, as the next commands do,
    // goes on with the session of the command before it.
    const FtpSession session{server.address(), server.options().user, server.options().password};

    QVERIFY(run(control, session, FtpCommand::cd(QStringLiteral("incoming"))));
    // A responseCode of 0 means success. The other tests show it holding the server's reply code
    // or a libcurl error code.
    QCOMPARE(control.responseCode(), 0);
    QVERIFY(run(control, std::nullopt, FtpCommand::pwd()));
    QCOMPARE(control.responseCode(), 0);
    // pwd prints only the path; response() collects it from the control in chunks until one comes
    // back empty.
    QCOMPARE(response(control), QStringLiteral("/incoming"));

    QVERIFY(run(control, std::nullopt, FtpCommand::put(local.filePath(QStringLiteral("SALES.DAT")), QStringLiteral("/incoming/SALES.DAT"))));
    QCOMPARE(control.responseCode(), 0);
    // A successful upload leaves responseInfo empty.
    QCOMPARE(control.responseInfo(), QString());
    QCOMPARE(readFile(server.home() + QStringLiteral("/incoming/SALES.DAT")), data);

    // A relative remote name is taken in the current directory, like the server does.
    QVERIFY(run(control, std::nullopt, FtpCommand::get(QStringLiteral("SALES.DAT"), local.filePath(QStringLiteral("BACK.DAT")))));
    QCOMPARE(control.responseCode(), 0);
    QCOMPARE(readFile(local.filePath(QStringLiteral("BACK.DAT"))), data);

    // A directory of "/" with the name after it, as the engine writes it for the root.
    QVERIFY(run(control, session, FtpCommand::put(local.filePath(QStringLiteral("SALES.DAT")), QStringLiteral("//ROOT.DAT"))));
    QCOMPARE(control.responseCode(), 0);
    QCOMPARE(readFile(server.home() + QStringLiteral("/ROOT.DAT")), data);

    // The spy recorded every state across all the commands above: at least one Completed and no
    // Failed.
    QVERIFY(states.contains(QVariantList{QVariant::fromValue(FtpControl::State::Completed)}));
    QVERIFY(!states.contains(QVariantList{QVariant::fromValue(FtpControl::State::Failed)}));
}

void TestCurlFtpControl::credentialsWithUrlCharacters_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    // Each row puts characters that carry meaning in a URL into the login name or the password.
    // The login below succeeds only if they reach the server exactly as typed.
    QTest::newRow("password with @ : /") << "till" << "p@ss:wo/rd";
    QTest::newRow("password with % # ?") << "till" << "%40#x?y=1";
    QTest::newRow("login with @ : /") << "store@chain:7/a" << "secret";
}

void TestCurlFtpControl::credentialsWithUrlCharacters()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    FtpServerFixture::Options options;
    options.user = user;
    options.password = password;
    FtpServerFixture server(options);
    QVERIFY2(server.start(), qPrintable(server.error()));

    CurlFtpControl control;
    QVERIFY(run(control, FtpSession{server.address(), user, password}, FtpCommand::cd(QStringLiteral("/"))));
    QCOMPARE(control.responseInfo(), QString());
    QCOMPARE(control.responseCode(), 0);
    QVERIFY(run(control, std::nullopt, FtpCommand::pwd()));
    QCOMPARE(response(control), QStringLiteral("/"));
}

void TestCurlFtpControl::refusals_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("infoStart");
    // A wrong password gives 530, and a missing directory or file gives 550. responseInfo starts
    // with that code and a space, so the server's own reply text is passed on.
    QTest::newRow("wrong password") << "wrong" << int(FtpCommand::Kind::ChangeDir) << 530 << "530 ";
    QTest::newRow("missing directory") << "secret" << int(FtpCommand::Kind::ChangeDir) << 550 << "550 ";
    QTest::newRow("missing remote file") << "secret" << int(FtpCommand::Kind::Get) << 550 << "550 ";
}

void TestCurlFtpControl::refusals()
{
    QFETCH(QString, password);
    QFETCH(int, kind);
    FtpServerFixture server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    QTemporaryDir local;
    const QString target = local.filePath(QStringLiteral("GOT.DAT"));

    CurlFtpControl control;
    // The kind column carries the enum as an int, and it is turned back into FtpCommand::Kind here
    // to pick the command.
    const FtpCommand command = FtpCommand::Kind(kind) == FtpCommand::Kind::Get
        ? FtpCommand::get(QStringLiteral("NOPE.DAT"), target)
        : FtpCommand::cd(QStringLiteral("/no/such/dir"));
    // run returns true for a refused command as well, since it only reports that the command came
    // to an end. The refusal shows in responseCode.
    QVERIFY(run(control, FtpSession{server.address(), QStringLiteral("till"), password}, command));
    QTEST(control.responseCode(), "code");
    QFETCH(QString, infoStart);
    QVERIFY2(control.responseInfo().startsWith(infoStart), qPrintable(control.responseInfo()));
    QVERIFY2(!QFile::exists(target), "a failed download leaves no local file");
}

// An upload is done when the server, asked after its final reply, has the file at the size
// sent; a server that cannot tell (no SIZE) is taken at its word.
void TestCurlFtpControl::uploadCountsWhatTheServerKept_data()
{
    // keepAtMost limits what the server keeps of an upload. The rows use -1 for all of it, 1000
    // for a cut, and 0 for a file the server reports as missing. A non-empty sizeReply is the
    // answer the server gives to SIZE.
    QTest::addColumn<qint64>("keepAtMost");
    QTest::addColumn<QString>("sizeReply");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("info"); // %1: the server's address
    QTest::newRow("kept whole") << qint64(-1) << QString() << 0 << QString();
    // A cut upload fails with CURLE_UPLOAD_FAILED, and the text names the file and both sizes:
    // 1000 kept of the 300000 sent.
    QTest::newRow("cut short") << qint64(1000) << QString() << int(CURLE_UPLOAD_FAILED)
                               << "Server %1 did not keep KEEP.DAT: it reports 1000 bytes of the 300000 sent";
    QTest::newRow("removed") << qint64(0) << QString() << int(CURLE_UPLOAD_FAILED)
                             << "Server %1 did not keep KEEP.DAT: it has no such file after the upload (550 /KEEP.DAT is not retrievable.)";
    // A server's text is quoted without its control characters (here an escape sequence).
    QTest::newRow("removed, said with an escape") << qint64(0) << "550 gone \x1b[31mred" << int(CURLE_UPLOAD_FAILED)
                                                  << "Server %1 did not keep KEEP.DAT: it has no such file after the upload (550 gone  [31mred)";
    // Servers that cannot or will not tell are taken at their final reply.
    QTest::newRow("no SIZE") << qint64(1000) << "500 Command \"SIZE\" not understood." << 0 << QString();
    QTest::newRow("a drop box: SIZE not permitted") << qint64(-1) << "550 /KEEP.DAT: Operation not permitted" << 0 << QString();
    // "213 abc" and "213 300000 bytes" are not taken as a size. They count as the server not
    // telling, so the upload succeeds.
    QTest::newRow("SIZE answer not a number") << qint64(-1) << "213 abc" << 0 << QString();
    QTest::newRow("SIZE answer with a unit") << qint64(-1) << "213 300000 bytes" << 0 << QString();
}

void TestCurlFtpControl::uploadCountsWhatTheServerKept()
{
    FtpServerFixture::Options options;
    QFETCH(qint64, keepAtMost);
    QFETCH(QString, sizeReply);
    options.keepAtMost = keepAtMost;
    options.sizeReply = sizeReply;
    FtpServerFixture server(options);
    QVERIFY2(server.start(), qPrintable(server.error()));
    QTemporaryDir local;
    QVERIFY(writeFile(local.filePath(QStringLiteral("KEEP.DAT")), randomBytes(300000, 4711)));

    CurlFtpControl control;
    QVERIFY(run(control, FtpSession{server.address(), QStringLiteral("till"), QStringLiteral("secret")},
                FtpCommand::put(local.filePath(QStringLiteral("KEEP.DAT")), QStringLiteral("/KEEP.DAT"))));
    QFETCH(QString, info);
    // %1 is filled in with the server's address. An empty expected text stays empty.
    QCOMPARE(control.responseInfo(), info.isEmpty() ? info : info.arg(server.address()));
    QTEST(control.responseCode(), "code");
}

// After a failed command the session is over: nothing more runs on its connection, and the
// next session logs in on a new one.
void TestCurlFtpControl::failedCommandEndsTheSession()
{
    FtpServerFixture server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    const FtpSession session{server.address(), QStringLiteral("till"), QStringLiteral("secret")};
    CurlFtpControl control;
    QVERIFY(run(control, session, FtpCommand::cd(QStringLiteral("/no/such/dir"))));
    QCOMPARE(control.responseCode(), 550);
    // After the failed cd, going on without a session is refused when the command starts, with the
    // text "No FTP session".
    const Outcome continued = control.execute(std::nullopt, FtpCommand::pwd());
    QVERIFY(!continued.ok());
    QCOMPARE(continued.error(), QStringLiteral("No FTP session"));

    QVERIFY(run(control, session, FtpCommand::pwd()));
    QCOMPARE(response(control), QStringLiteral("/"));
    QVERIFY(run(control, session, FtpCommand::pwd()));
    // Three logins: one for the failed cd, then one for each of the two pwd commands that were
    // given the session, even though the first pwd succeeded.
    QCOMPARE(server.serverOutput().count(QLatin1String("USER 'till' logged in")), 3);
}

void TestCurlFtpControl::commandsThatCannotStart()
{
    FtpServerFixture::Options options;
    // At 64 KiB/s, the 1 MiB upload lasts about 16 s, so it is still running when the busy check
    // below is tried.
    options.bytesPerSecond = 64 * 1024;
    FtpServerFixture server(options);
    QVERIFY2(server.start(), qPrintable(server.error()));
    QTemporaryDir local;
    QVERIFY(writeFile(local.filePath(QStringLiteral("BIG.DAT")), randomBytes(1024 * 1024, 4711)));
    const FtpSession session{server.address(), QStringLiteral("till"), QStringLiteral("secret")};

    CurlFtpControl control;
    const Outcome noSession = control.execute(std::nullopt, FtpCommand::pwd());
    QVERIFY(!noSession.ok());
    QCOMPARE(noSession.error(), QStringLiteral("No FTP session"));
    // This server text has user info and a path, which sessionOptions rejects, so execute refuses
    // before connecting.
    QVERIFY(!control.execute(FtpSession{QStringLiteral("me@host/x"), {}, {}}, FtpCommand::pwd()).ok());
    // A CR LF inside the directory name is refused at start, so no second FTP command can be
    // slipped in.
    QVERIFY(!control.execute(session, FtpCommand::cd(QStringLiteral("in\r\nDELE x"))).ok());
    // A local file that does not exist is refused at start.
    QVERIFY(!control.execute(session, FtpCommand::put(local.filePath(QStringLiteral("NONE.DAT")), QStringLiteral("/x"))).ok());
    // None of the refused commands left the control busy.
    QVERIFY(!control.stillExecuting());

    QVERIFY(control.execute(session, FtpCommand::put(local.filePath(QStringLiteral("BIG.DAT")), QStringLiteral("/BIG.DAT"))).ok());
    QVERIFY(control.stillExecuting());
    // While one command runs, any other is refused with this text, whether or not it comes with a
    // session.
    const Outcome busy = control.execute(std::nullopt, FtpCommand::pwd());
    QVERIFY(!busy.ok());
    QCOMPARE(busy.error(), QStringLiteral("Still executing last request"));
    // Cancels the slow upload so that it does not outlive the test's server.
    control.cancel();
}

void TestCurlFtpControl::cancelDuringUpload()
{
    FtpServerFixture::Options options;
    // At 128 KiB/s, the 4 MiB upload would take about 32 s, so the cancel lands well before it
    // ends.
    options.bytesPerSecond = 128 * 1024;
    FtpServerFixture server(options);
    QVERIFY2(server.start(), qPrintable(server.error()));
    QTemporaryDir local;
    const QByteArray data = randomBytes(4 * 1024 * 1024, 4711);
    QVERIFY(writeFile(local.filePath(QStringLiteral("BIG.DAT")), data));
    const FtpSession session{server.address(), QStringLiteral("till"), QStringLiteral("secret")};

    CurlFtpControl control;
    bool cancelled = false;
    // Cancels on the first Transferring state. The flag keeps it to one cancel call and tells
    // PumpUntil that it happened.
    QObject::connect(&control, &FtpControl::stateChanged, [&](FtpControl::State state) {
        if (state == FtpControl::State::Transferring && !cancelled) {
            cancelled = true;
            control.cancel();
        }
    });
    QVERIFY(control.execute(session, FtpCommand::put(local.filePath(QStringLiteral("BIG.DAT")), QStringLiteral("/BIG.DAT"))).ok());
    QVERIFY(zq::PumpUntil([&] { return cancelled; }, 60000));
    // This is checked right after the handler's cancel() ran, so the command has ended by the time
    // cancel() returns.
    QVERIFY(!control.stillExecuting());
    QVERIFY(control.responseCode() != 0);
    // A cancelled command has a non-zero code and the text "Operation cancelled". The file on the
    // server is not the whole upload.
    QCOMPARE(control.responseInfo(), QStringLiteral("Operation cancelled"));
    QVERIFY(readFile(server.home() + QStringLiteral("/BIG.DAT")) != data);

    // The control is usable again on the same session.
    QVERIFY(run(control, session, FtpCommand::cd(QStringLiteral("/"))));
    QVERIFY(run(control, std::nullopt, FtpCommand::pwd()));
    QCOMPARE(control.responseCode(), 0);
    QCOMPARE(response(control), QStringLiteral("/"));
}

void TestCurlFtpControl::serverDiesDuringUpload()
{
    FtpServerFixture::Options options;
    options.bytesPerSecond = 128 * 1024;
    FtpServerFixture server(options);
    QVERIFY2(server.start(), qPrintable(server.error()));
    QTemporaryDir local;
    QVERIFY(writeFile(local.filePath(QStringLiteral("BIG.DAT")), randomBytes(4 * 1024 * 1024, 4711)));

    CurlFtpControl control;
    // A 15 s time-out bounds the test in case the dead server is not noticed any other way.
    control.setRequestTimeout(15);
    QSignalSpy states(&control, &FtpControl::stateChanged);
    QObject::connect(&control, &FtpControl::stateChanged, [&](FtpControl::State state) {
        // The server is killed once bytes start to move. run still sees the command end, and the
        // last state reported is Failed.
        if (state == FtpControl::State::Transferring)
            server.kill();
    });
    QVERIFY(run(control, FtpSession{server.address(), QStringLiteral("till"), QStringLiteral("secret")},
                FtpCommand::put(local.filePath(QStringLiteral("BIG.DAT")), QStringLiteral("/BIG.DAT"))));
    QVERIFY(control.responseCode() != 0);
    QVERIFY(!control.responseInfo().isEmpty());
    // The first argument of the last stateChanged emission.
    QCOMPARE(states.last().first().value<FtpControl::State>(), FtpControl::State::Failed);
}

void TestCurlFtpControl::silentServerTimesOut()
{
    // A peer that accepts the connection and never greets.
    QTcpServer silent;
    // Listens on the loopback address at a port the system picks.
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> held;
    // Accepted sockets are kept open so the connection stays up without a greeting. They are
    // deleted at the end.
    QObject::connect(&silent, &QTcpServer::newConnection, [&] { held.append(silent.nextPendingConnection()); });

    CurlFtpControl control;
    // With a 1 s time-out, the cd ends with CURLE_OPERATION_TIMEDOUT. The 30 s bound only catches
    // a control that hangs.
    control.setRequestTimeout(1);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(run(control, FtpSession{QStringLiteral("127.0.0.1:") + QString::number(silent.serverPort()),
                                    QStringLiteral("till"), QStringLiteral("secret")},
                FtpCommand::cd(QStringLiteral("/"))));
    QCOMPARE(control.responseCode(), int(CURLE_OPERATION_TIMEDOUT));
    QVERIFY(clock.elapsed() < 30000);
    qDeleteAll(held);
}

// libcurl waits for the server's final reply after an upload inside a blocking call; the
// control's thread goes on serving meanwhile, both while a slow server drains the last bytes
// and while one that stopped reading runs into the time-out. The time-out counts from the
// last byte the server took, not from the start, and ends the command within twice its length.
void TestCurlFtpControl::slowUploadLeavesLoopFree_data()
{
    QTest::addColumn<int>("bytesPerSecond");
    QTest::addColumn<qint64>("stopReadingAfter");
    QTest::addColumn<int>("code");
    // 2 MiB at 256 KiB/s takes about 8 s, well beyond the 4 s no-data limit. Completing anyway
    // shows that the limit counts from the last byte taken, not from the start.
    QTest::newRow("server takes 256 kB/s: completes") << 256 * 1024 << qint64(0) << 0;
    // Read slowly first, so the kernel does not grow the server's socket buffer to take the
    // whole file: the stop is then seen on this side as bytes no longer taken.
    QTest::newRow("server stops reading: times out") << 64 * 1024 << qint64(100 * 1024) << int(CURLE_OPERATION_TIMEDOUT);
}

void TestCurlFtpControl::slowUploadLeavesLoopFree()
{
    QFETCH(int, bytesPerSecond);
    QFETCH(qint64, stopReadingAfter);
    QFETCH(int, code);
    FtpServerFixture::Options options;
    options.bytesPerSecond = bytesPerSecond;
    options.stopReadingAfter = stopReadingAfter;
    FtpServerFixture server(options);
    QVERIFY2(server.start(), qPrintable(server.error()));
    QTemporaryDir local;
    const QByteArray data = randomBytes(2 * 1024 * 1024, 4711);
    QVERIFY(writeFile(local.filePath(QStringLiteral("SLOW.DAT")), data));

    CurlFtpControl control;
    // With 2 s, the no-data limit checked below is 2 × 2 s = 4 s.
    const int timeoutSeconds = 2;
    control.setRequestTimeout(timeoutSeconds);
    // The longest stretch in which the event loop did not get round to a 50 ms timer.
    QElapsedTimer sinceTick;
    // The longest time between two ticks of the 50 ms heartbeat, which shows how long the event
    // loop was kept from running.
    qint64 longestGap = 0;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        // restart() returns the time since the previous tick and starts counting anew.
        longestGap = qMax(longestGap, sinceTick.restart());
    });
    QElapsedTimer clock;
    clock.start();
    sinceTick.start();
    heartbeat.start(50);
    QVERIFY(run(control, FtpSession{server.address(), QStringLiteral("till"), QStringLiteral("secret")},
                FtpCommand::put(local.filePath(QStringLiteral("SLOW.DAT")), QStringLiteral("/SLOW.DAT"))));
    const qint64 elapsed = clock.elapsed();
    heartbeat.stop();
    qInfo("upload ended after %lld ms, longest event loop gap %lld ms", elapsed, longestGap);
    QVERIFY2(control.responseCode() == code, qPrintable(control.responseInfo()));
    // No gap may reach 500 ms, about ten missed ticks, in either row.
    QVERIFY2(longestGap < 500, qPrintable(QString::number(longestGap)));
    if (code == 0) {
        QCOMPARE(readFile(server.home() + QStringLiteral("/SLOW.DAT")), data);
        // Longer than twice the time-out: a server still taking data is not timed out.
        QVERIFY2(elapsed > 2 * 1000 * timeoutSeconds, qPrintable(QString::number(elapsed)));
    } else {
        // An upload fails when the server has taken nothing for twice the time-out.
        QVERIFY2(elapsed >= 2 * 1000 * timeoutSeconds && elapsed < 3 * 1000 * timeoutSeconds + 1500, qPrintable(QString::number(elapsed)));
        // The text names the server's address and the 4 s without data.
        QCOMPARE(control.responseInfo(), QStringLiteral("Server %1 took no data for %2 s").arg(server.address()).arg(2 * timeoutSeconds));
        // The server held the connection without reading; it did not end it with an error.
        QVERIFY2(server.serverOutput().contains(QLatin1String("stopped reading after"))
                     && !server.serverOutput().contains(QLatin1String("Traceback")),
                 qPrintable(server.serverOutput()));
    }
}

// A control that ends while its upload runs (the program closing down) neither hangs nor
// crashes: its worker thread gives up the transfer, also while libcurl sits in its blocking
// wait for the server's final reply, and is joined within a bound.
void TestCurlFtpControl::endsMidUpload_data()
{
    QTest::addColumn<int>("bytesPerSecond");
    QTest::addColumn<int>("fileBytes");
    // 2 MiB at 32 KiB/s takes about 64 s, so the control ends while bytes still flow. The 100 KiB
    // row relies on the wait below to reach libcurl's wait for the final reply.
    QTest::newRow("while bytes move") << 32 * 1024 << 2 * 1024 * 1024;
    QTest::newRow("while waiting for the final reply") << 8 * 1024 << 100 * 1024;
}

void TestCurlFtpControl::endsMidUpload()
{
    QFETCH(int, bytesPerSecond);
    QFETCH(int, fileBytes);
    FtpServerFixture::Options options;
    options.bytesPerSecond = bytesPerSecond;
    FtpServerFixture server(options);
    QVERIFY2(server.start(), qPrintable(server.error()));
    QTemporaryDir local;
    QVERIFY(writeFile(local.filePath(QStringLiteral("END.DAT")), randomBytes(fileBytes, 4711)));

    // Held in a unique_ptr so that the control can be destroyed in the middle of its command with
    // reset().
    auto control = std::make_unique<CurlFtpControl>();
    bool moving = false;
    QObject::connect(control.get(), &FtpControl::stateChanged, [&](FtpControl::State state) {
        // A latch: it stays true once Transferring has been seen, whatever states follow.
        moving = moving || state == FtpControl::State::Transferring;
    });
    QVERIFY(control->execute(FtpSession{server.address(), QStringLiteral("till"), QStringLiteral("secret")},
                             FtpCommand::put(local.filePath(QStringLiteral("END.DAT")), QStringLiteral("/END.DAT")))
                .ok());
    QVERIFY(zq::PumpUntil([&] { return moving; }, 20000));
    QTest::qWait(1500); // the small file is then all on its way, and libcurl waits for the reply
    // The command is still running when the control is destroyed.
    QVERIFY(control->stillExecuting());
    QElapsedTimer clock;
    clock.start();
    // Destroying the control has to stop its worker thread, which is what the clock measures.
    control.reset();
    qInfo("control ended mid-upload in %lld ms", clock.elapsed());
    // Destroying the control mid-upload must take under 2 s.
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
}

void TestCurlFtpControl::explicitTls()
{
    FtpServerFixture::Options options;
    options.tls = true;
    FtpServerFixture server(options);
    // A server whose Python has no OpenSSL module cannot offer TLS, so the test is skipped instead
    // of failed.
    if (!server.start() && server.serverOutput().contains(QLatin1String("No module named 'OpenSSL'")))
        QSKIP("pyftpdlib's TLS handler needs python3-openssl");
    // The result of start() was used only in the skip condition, so a port of 0 is what shows that
    // start failed for another reason.
    QVERIFY2(server.port() != 0, qPrintable(server.error()));
    QVERIFY(server.address().startsWith(QLatin1String("ftps://")));
    QTemporaryDir local;
    const QByteArray data = randomBytes(256 * 1024, 4711);
    QVERIFY(writeFile(local.filePath(QStringLiteral("TLS.DAT")), data));
    const FtpSession session{server.address(), QStringLiteral("till"), QStringLiteral("secret")};

    // Given the fixture's certificate file, this control accepts the server's certificate. The
    // upload succeeds, and the server holds the same bytes.
    CurlFtpControl trusting(CurlFtpControl::Options{server.certFile(), {}, {}});
    QVERIFY(run(trusting, session, FtpCommand::put(local.filePath(QStringLiteral("TLS.DAT")), QStringLiteral("/TLS.DAT"))));
    QVERIFY2(trusting.responseCode() == 0, qPrintable(trusting.responseInfo()));
    QVERIFY(readFile(server.home() + QStringLiteral("/TLS.DAT")) == data);

    // The server's certificate is checked: one nobody vouches for is refused.
    CurlFtpControl strict;
    // run is true because the command ends. The refusal shows as CURLE_PEER_FAILED_VERIFICATION.
    QVERIFY(run(strict, session, FtpCommand::cd(QStringLiteral("/"))));
    QVERIFY2(strict.responseCode() == int(CURLE_PEER_FAILED_VERIFICATION),
             qPrintable(QString::number(strict.responseCode()) + QLatin1Char(' ') + strict.responseInfo()));
}

QTEST_GUILESS_MAIN(TestCurlFtpControl)
#include "tst_CurlFtpControl.moc"
