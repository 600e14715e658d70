// The socket lookup client against scripted services on 127.0.0.1: request bytes of every
// dialect, reply handling into the grid, and the bounds and failures of the wait.
#include "FakeSettings.h"
#include "ScriptedPeer.h"

#include "model/ResultGrid.h"
#include "lookups/Givex.h"
#include "lookups/LookupClient.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace zq;
using namespace zq::test;

using Rows = QList<QStringList>;

namespace {
// Members are built in declaration order, so grid, settings and ini exist before client is
// constructed with references to them.
struct Fixture {
    ResultGrid grid;
    FakeSettings settings;
    PlatformIni ini;
    LookupClient client{grid, settings, ini};

    // Every row after row 0, including the open row at the end.
    Rows dataRows() const
    {
        Rows rows;
        for (int r = 1; r < grid.rows(); ++r)
            rows << grid.rowTexts(r);
        return rows;
    }
};

// The status grid after one status row: that row and the open empty row.
Rows statusRows(const QStringList& row)
{
    // A status row and the open empty row, each two cells wide.
    return {row, QStringList(2)};
}

QByteArray frame(QByteArray text)
{
    return text.replace('{', char(2)).replace('|', char(28)).replace('}', char(3));
}

// Has no Content-Length, so the close after it ends the reply. getRequest expects 1500 shown as
// "1,500", 052024 as "05/2024" and 9.99 as "$9.99".
const QByteArray kIngramReply = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n<R><MatchingRecs>1</MatchingRecs>"
                                "<PubListPrice>9.99</PubListPrice><PubDate>052024</PubDate><Discount>REG</Discount>"
                                "<Stock><NV><OnHand>1500</OnHand><OnOrder>2</OnOrder></NV></Stock></R>";

// 58 header characters, a price of $19.95, 4 header characters, then two records.
const QByteArray kFixedReply = QByteArray(58, 'H') + "001995" + "hhhh" + "PA00012000030000140" + "NV00100000000000025";
} // namespace

class TestLookupClient : public QObject {
    Q_OBJECT
private slots:
    void getRequest_data();
    void getRequest();
    void rawRequest_data();
    void rawRequest();
    void symtio_data();
    void symtio();
    void givex_data();
    void givex();
    void storeServer_data();
    void storeServer();
    void waitIsBounded_data();
    void waitIsBounded();
    void connectFailure_data();
    void connectFailure();
    void replySizeLimit_data();
    void replySizeLimit();
    void unusableReplies_data();
    void unusableReplies();
    void newLookupClosesTheOldConnection();
    void lateReplyIsDropped();
    void builtInHosts();
};

void TestLookupClient::getRequest_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("layout");
    // The same substitution is applied to the expected request, so the target is compared exactly
    // as written.
    QTest::addColumn<QString>("target"); // %1 stands for the service's host:port
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("firstRow");
    QTest::addColumn<int>("rows");

    QTest::newRow("kind 1: absolute URL")
        << 1 << 1
        << "http://%1/cws/contentws.aspx?UserName=WPNJ_Qut85&queryType=9&startrecord=1&endrecord=1"
           "&liveupdate=Y&query=bn%3D9781414318011"
        << kIngramReply << QStringList{"Ingram", "NV", "1,500", "2", "", "REG", "05/2024", "$9.99"} << 7;
    // The space in "pts=a b" is sent as is, because the expected request uses the raw target. The
    // reply "210 List updated" splits at its first space into code and text, and the trailing
    // newline is dropped.
    QTest::newRow("kind 7: path")
        << 7 << 3 << "/docs/cgi-bin/ihs.cgi?bid=001&mod=MLFB&cmd=ADD&mlid=42&pts=a b"
        << QByteArray("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n210 List updated\n")
        << QStringList{"210", "List updated"} << 3;
}

void TestLookupClient::getRequest()
{
    QFETCH(int, kind);
    QFETCH(int, layout);
    QFETCH(QString, target);
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, firstRow);
    QFETCH(int, rows);

    ScriptedPeer peer;
    const QString address = peer.start();
    // The reply goes out only once the request's final "\r\n\r\n\r\n" has arrived.
    peer.onData([&](ScriptedPeer::Connection& c) {
        if (c.received.endsWith("\r\n\r\n\r\n"))
            ReplyAndClose(c, reply);
    });
    Fixture f;
    f.grid.InitGrid(layout);
    f.client.state().iRequestKind = qint16(kind);
    f.client.state().sRequestPath = QString(target).replace("%1", address);
    // Arms the bound on the wait before it starts.
    f.client.RestartTimer1(20000);
    f.client.WaitForLookup(address, 80);

    QCOMPARE(peer.connectionCount(), 1);
    // The exact bytes: a GET with HTTP/1.0, two Accept headers, then three CRLF pairs, one more
    // than a plain header end.
    QCOMPARE(peer.connection(0).received, "GET " + QString(target).replace("%1", address).toLatin1()
                                              + " HTTP/1.0\r\nAccept: */*\r\nAccept: text/html\r\n\r\n\r\n");
    QVERIFY(f.client.state().bLookupDone);
    // The count includes the header row and the open row.
    QCOMPARE(f.grid.rows(), rows);
    QCOMPARE(f.grid.rowTexts(1), firstRow);
}

void TestLookupClient::rawRequest_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QByteArray>("itemField");
    // A nonzero value is the byte at which the reply is split into two writes.
    QTest::addColumn<int>("splitAt"); // 0: the reply is written at once
    QTest::addColumn<Rows>("rows");

    const QStringList anchor{"Anchor", "Pennsylvania", "12", "3", "1", "40%", "", "$19.95"};
    const QStringList appalachian{"Appalachian", "Nevada", "100", "0", "0", "25%", "", ""};
    // The item is trimmed and padded to a 13-byte field: "978141431" plus four spaces.
    QTest::newRow("short item padded") << 2 << "978141431 " << QByteArray("978141431    ") << 0
                                       << Rows{appalachian};
    // Anything past 13 characters is dropped.
    QTest::newRow("long item cut") << 3 << "9781414318011 extra" << QByteArray("9781414318011") << 0 << Rows{anchor};
    // Byte 80 lies inside the first record (bytes 68 to 86), so the client must join the two reads
    // before parsing.
    QTest::newRow("reply in two pieces is read whole") << 3 << "9781414318011" << QByteArray("9781414318011") << 80
                                                       << Rows{anchor};
}

void TestLookupClient::rawRequest()
{
    QFETCH(int, kind);
    QFETCH(QString, item);
    QFETCH(QByteArray, itemField);
    QFETCH(int, splitAt);
    QFETCH(Rows, rows);

    ScriptedPeer peer;
    const QString address = peer.start();
    peer.onData([&](ScriptedPeer::Connection& c) {
        // 46 bytes is the whole request: the 33-byte fixed prefix checked below plus the 13-byte
        // item field.
        if (c.received.size() < 46)
            return;
        if (splitAt == 0) {
            ReplyAndClose(c, kFixedReply);
            return;
        }
        // The first piece is flushed now, and the rest follows 50 ms later, so the client sees two
        // separate reads.
        c.socket->write(kFixedReply.left(splitAt));
        c.socket->flush();
        // With c.socket as context, Qt drops the queued call if the socket is destroyed first, so
        // the captured reference is never used after that.
        QTimer::singleShot(50, c.socket, [&c, splitAt] { ReplyAndClose(c, kFixedReply.mid(splitAt)); });
    });
    Fixture f;
    f.grid.InitGrid(ResultGrid::StockLayout);
    f.client.state().iRequestKind = qint16(kind);
    f.client.state().sItem = item;
    f.client.RestartTimer1(20000);
    f.client.WaitForLookup(address, 5501);

    // The request is the prefix and the item field, with no line ending.
    QCOMPARE(peer.connection(0).received, "583920174665203KEYPHRASEXQR771920" + itemField);
    // The open 8-cell row always ends the stock grid.
    rows << QStringList(8);
    QCOMPARE(f.dataRows(), rows);
}

void TestLookupClient::symtio_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("row");

    const QByteArray head = "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n";
    // The ACTIVATED status becomes code 210.
    QTest::newRow("activated") << head + "<R><ACTIVATION_STATUS>ACTIVATED</ACTIVATION_STATUS></R>"
                               << QStringList{"210", "Activated"};
    // The surrounding CR, LF and spaces are trimmed from the description, which is shown with code
    // 989.
    QTest::newRow("error description") << head + "<R><ERROR_DESCRIPTION>\r\n  Code already used\r\n </ERROR_DESCRIPTION></R>"
                                       << QStringList{"989", "Code already used"};
    // A reply with neither element is shown as -1 with a fixed text.
    QTest::newRow("no answer element") << head + "<html>maintenance</html>"
                                       << QStringList{"-1", "SERVICE UNAVAILABLE"};
}

void TestLookupClient::symtio()
{
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, row);

    ScriptedPeer peer;
    const QString address = peer.start();
    peer.onData([&](ScriptedPeer::Connection& c) {
        // The form body ends with the action and a CRLF, so this marks the end of the request.
        if (c.received.endsWith("&action=activate\r\n"))
            ReplyAndClose(c, reply);
    });
    Fixture f;
    // SAN and SYM_SP fill the san and password fields. SYM_SA is the host the client connects to
    // and names in the Host header.
    f.settings.values = {{"SAN", "0123456"}, {"SYM_SP", "pw"}, {"SYM_SA", address}};
    // A fixed clock makes transactionid deterministic: 2024-03-05 17:08:09 becomes 20240305170809.
    f.client.setClock([] { return QDateTime(QDate(2024, 3, 5), QTime(17, 8, 9)); });
    f.grid.InitGrid(ResultGrid::StatusLayout);
    f.client.state().iRequestKind = SymtioKind;
    f.client.state().sRequestPath = "activate";
    // The space-separated fields map to isbn, activationcode, price, an unused fourth word,
    // taxcharged and postalcode. The body below orders them differently, and action comes from
    // sRequestPath.
    f.client.state().sPayload = "9781414318011 ACT123 19.99 ACTIVATE 1.20 90210";
    f.client.RestartTimer1(20000);
    f.client.WaitForLookup(address, 80);

    const QByteArray body = "san=0123456&password=pw&isbn=9781414318011&price=19.99&activationcode=ACT123"
                            "&taxcharged=1.20&postalcode=90210&transactionid=20240305170809&action=activate";
    // Content-length counts the body without the CRLF that follows it.
    QCOMPARE(peer.connection(0).received,
             "POST /activate HTTP/1.0\r\nHost: " + address.toLatin1()
                 + "\r\nContent-type: application/x-www-form-urlencoded\r\nContent-length: "
                 + QByteArray::number(body.size()) + "\r\n\r\n" + body + "\r\n");
    QCOMPARE(f.dataRows(), statusRows(row));
}

void TestLookupClient::givex_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QList<QByteArray>>("replies");  // one per connection
    QTest::addColumn<QList<QByteArray>>("messages"); // expected, one per connection
    QTest::addColumn<QStringList>("row");

    const QByteArray sa = frame("{A|0|ZEVO|usr|pw|6035|25.00}");
    const QByteArray saAsI = frame("{I|0|ZEVO|usr|pw|6035|25.00}");
    // Code 0 becomes 210. The text is the amount, a tab, then the fourth field up to its ':'. Here
    // that gives "25.00\t44561".
    QTest::newRow("success") << "SA" << QList<QByteArray>{frame("{A|9|0|44561:ok|25.00}")} << QList<QByteArray>{sa}
                             << QStringList{"210", "25.00\t44561"};
    // Refusal code 6 on SA makes the client open a second connection and send the same fields as
    // I.
    QTest::newRow("SA refused is retried as I")
        << "SA" << QList<QByteArray>{frame("{A|9|6|Card not active|x}"), frame("{I|9|0|77:ok|25.00}")}
        << QList<QByteArray>{sa, saAsI} << QStringList{"210", "25.00\t77"};
    // When the retry is refused too, the row shows the retry's own code and text; no third attempt
    // is made.
    QTest::newRow("SA retry refused too")
        << "SA" << QList<QByteArray>{frame("{A|9|6|No|x}"), frame("{I|9|8|Still no|x}")}
        << QList<QByteArray>{sa, saAsI} << QStringList{"8", "Still no"};
    // RE is sent as VS, and its code 6 ends the exchange on the one connection.
    QTest::newRow("other commands are not retried") << "RE" << QList<QByteArray>{frame("{VS|9|6|Card not active|x}")}
                                                    << QList<QByteArray>{frame("{VS|0|ZEVO|usr|pw|6035|25.00}")}
                                                    << QStringList{"6", "Card not active"};
    // The reply has no byte 3 to end it, so only the size limit can stop the read.
    QTest::newRow("answer over 1 MiB shows -1") << "RE" << QList<QByteArray>{QByteArray((1 << 20) + 1, 'a')}
                                                << QList<QByteArray>{frame("{VS|0|ZEVO|usr|pw|6035|25.00}")}
                                                << QStringList{"-1", "Reply too large"};
    // IN is sent as B with only user and card fields. The two pieces "3" and "0.00" must be joined
    // into 30.00.
    QTest::newRow("answer in two pieces") << "IN" << QList<QByteArray>{frame("{B|9|0|3"), frame("0.00}")}
                                          << QList<QByteArray>{frame("{B|0|ZEVO|usr|6035}")}
                                          << QStringList{"210", "30.00"};
}

void TestLookupClient::givex()
{
    QFETCH(QString, command);
    QFETCH(QList<QByteArray>, replies);
    QFETCH(QList<QByteArray>, messages);
    QFETCH(QStringList, row);

    // Only the IN row splits its answer.
    const bool twoPieces = command == "IN";
    ScriptedPeer peer;
    const QString address = peer.start();
    peer.onData([&](ScriptedPeer::Connection& c) {
        if (!c.received.endsWith(char(3)))
            return;
        if (!twoPieces) {
            // Each connection gets the reply at its own index, and value() gives empty past the
            // end. The peer never closes; the check at the end of the test expects the client to
            // close.
            c.socket->write(replies.value(c.index));
            return;
        }
        c.socket->write(replies.at(0));
        c.socket->flush();
        // replies outlives the timer because it is a local of this test function.
        QTimer::singleShot(50, c.socket, [&c, &replies] { c.socket->write(replies.at(1)); });
    });
    Fixture f;
    f.settings.values = {{"G_IP", address}, {"G_PORT", "50030"}, {"G_USER", "usr"}, {"G_PASS", "pw"}};
    f.grid.InitGrid(ResultGrid::StatusLayout);
    // Returns when the exchange is done, so the grid and timer are checked right after.
    f.client.RunGivex(command, "6035", "25.00");

    // One connection is expected per message sent.
    QCOMPARE(peer.connectionCount(), int(messages.size()));
    for (int i = 0; i < messages.size(); ++i)
        QCOMPARE(peer.connection(i).received, messages.at(i));
    QCOMPARE(f.dataRows(), statusRows(row));
    // The framed exchange must not leave Timer1 running.
    QVERIFY(!f.client.Timer1().isActive());
    // The peer never closes, so a closed connection proves the client ended it.
    QTRY_VERIFY(peer.connection(peer.connectionCount() - 1).closed);
}

void TestLookupClient::storeServer_data()
{
    QTest::addColumn<QByteArray>("loginAnswer");
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<QStringList>("row");
    QTest::addColumn<bool>("closesAfterQuit");

    // After the greeting, the client sends SAN and password, then the payload, then QUIT.
    QTest::newRow("login accepted") << QByteArray("110 welcome\r\n")
                                    << QByteArray("0123456 secret\r\nSA 6035 25.00\r\nQUIT\r\n")
                                    << QStringList{"210", "approved 25.00"} << true;
    // After a refused login, the payload is skipped and the row shows the refusal's code and text.
    QTest::newRow("login refused") << QByteArray("530 denied\r\n") << QByteArray("0123456 secret\r\nQUIT\r\n")
                                   << QStringList{"530", "denied"} << true;
    // The answer is known once QUIT has gone: no wait for the server's close.
    QTest::newRow("server keeps the line open after QUIT")
        << QByteArray("110 welcome\r\n") << QByteArray("0123456 secret\r\nSA 6035 25.00\r\nQUIT\r\n")
        << QStringList{"210", "approved 25.00"} << false;
}

void TestLookupClient::storeServer()
{
    QFETCH(QByteArray, loginAnswer);
    QFETCH(QByteArray, received);
    QFETCH(QStringList, row);
    QFETCH(bool, closesAfterQuit);

    ScriptedPeer peer;
    const QString address = peer.start();
    // The server speaks first, with a greeting on connect.
    peer.onConnect([](ScriptedPeer::Connection& c) { c.socket->write("100 ready\r\n"); });
    peer.onData([&](ScriptedPeer::Connection& c) {
        // Only whole lines are answered.
        if (!c.received.endsWith("\r\n"))
            return;
        if (c.received.endsWith("QUIT\r\n")) {
            // With closesAfterQuit false, the line stays open, and the elapsed-time check below
            // shows the client did not wait for a close.
            if (closesAfterQuit)
                c.socket->disconnectFromHost();
        }
        else if (c.received.count("\r\n") == 1)
            c.socket->write(loginAnswer);
        else
            c.socket->write("210 approved 25.00\r\n");
    });
    Fixture f;
    // These two settings form the login line "0123456 secret".
    f.settings.values = {{"SAN", "0123456"}, {"PASSWORD", "secret"}};
    f.grid.InitGrid(ResultGrid::StatusLayout);
    f.client.state().iRequestKind = GiftCardKind;
    f.client.state().sPayload = "SA 6035 25.00";
    QElapsedTimer took;
    took.start();
    // No Timer1 is armed, so only the client's own store-server bound limits this wait.
    f.client.WaitForLookup(address, kGiftCardServerPort);

    // QTRY allows the last bytes to reach the peer after WaitForLookup returns.
    QTRY_COMPARE(peer.connection(0).received, received);
    QCOMPARE(f.dataRows(), statusRows(row));
    // Under 10 s shows the answer was taken without waiting out the bound.
    QVERIFY2(took.elapsed() < 10000, qPrintable(QString::number(took.elapsed()))); // the bound is 20 s
}

void TestLookupClient::waitIsBounded_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("timer1Ms"); // 0: Timer1 not armed
    QTest::addColumn<int>("storeServerMs");
    QTest::addColumn<int>("hardBoundMs");
    QTest::addColumn<int>("expectedMs");
    QTest::addColumn<QStringList>("rows"); // the status grid's rows after the wait

    // A stock service that never answered leaves its rows out; the others say "-1" "Timeout".
    QTest::newRow("Timer1 ends a silent stock lookup") << 1 << 300 << 60000 << 60000 << 300 << QStringList{};
    // Kind 98 with no Timer1 ends on the 300 ms store-server bound.
    QTest::newRow("store gift-card server without Timer1") << 98 << 0 << 300 << 60000 << 300
                                                           << QStringList{"-1", "Timeout"};
    // Kind 7 with no Timer1 ends only on the 300 ms hard bound.
    QTest::newRow("hard bound without Timer1") << 7 << 0 << 60000 << 300 << 300 << QStringList{"-1", "Timeout"};
}

void TestLookupClient::waitIsBounded()
{
    QFETCH(int, kind);
    QFETCH(int, timer1Ms);
    QFETCH(int, storeServerMs);
    QFETCH(int, hardBoundMs);
    QFETCH(int, expectedMs);
    QFETCH(QStringList, rows);

    // Accepts connections but never writes or closes.
    ScriptedPeer silent;
    const QString address = silent.start();
    Fixture f;
    LookupTimings timings;
    timings.storeServerMs = storeServerMs;
    timings.hardBoundMs = hardBoundMs;
    // Only these two bounds are set from the row; the rest keep their defaults.
    f.client.setTimings(timings);
    f.grid.InitGrid(ResultGrid::StatusLayout);
    f.client.state().iRequestKind = qint16(kind);
    f.client.state().sRequestPath = "/";
    if (timer1Ms > 0)
        f.client.RestartTimer1(timer1Ms);

    QElapsedTimer clock;
    clock.start();
    f.client.WaitForLookup(address, 80);
    const qint64 elapsed = clock.elapsed();

    QVERIFY(f.client.state().bLookupDone);
    // 90 % gives timers some slack: for 300 ms, at least 270 ms must pass.
    QVERIFY2(elapsed >= expectedMs * 9 / 10, qPrintable(QString::number(elapsed)));
    QVERIFY2(elapsed < 30000, qPrintable(QString::number(elapsed)));
    // An empty row list means the grid holds only the open row.
    QCOMPARE(f.dataRows(), rows.isEmpty() ? Rows{QStringList(2)} : statusRows(rows));
    QTRY_COMPARE(silent.connectionCount(), 1);
    // After giving up, the client closes the connection it opened.
    QTRY_VERIFY(silent.connection(0).closed);
}

void TestLookupClient::connectFailure_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("validHost");
    QTest::addColumn<QString>("code"); // "" when no row is expected

    // Kinds 98, 7 and 97 report a refused connection as a -1 row; kind 1 adds nothing.
    QTest::newRow("refused gift card shows -1") << 98 << true << "-1";
    QTest::newRow("refused stock lookup adds nothing") << 1 << true << "";
    QTest::newRow("refused HUB shows -1") << 7 << true << "-1";
    QTest::newRow("refused Symtio shows -1") << 97 << true << "-1";
    QTest::newRow("empty gift-card host shows -1") << 98 << false << "-1";
    QTest::newRow("empty HUB host shows -1") << 7 << false << "-1";
}

void TestLookupClient::connectFailure()
{
    QFETCH(int, kind);
    QFETCH(bool, validHost);
    QFETCH(QString, code);

    Fixture f;
    f.grid.InitGrid(ResultGrid::StatusLayout);
    f.client.state().iRequestKind = qint16(kind);
    f.client.RestartTimer1(20000);
    QElapsedTimer clock;
    clock.start();
    // An empty host string covers the rows with no host at all.
    f.client.WaitForLookup(validHost ? QStringLiteral("127.0.0.1:%1").arg(UnusedPort()) : QString(), 80);

    // A failed connect must end the wait well before the 20 s Timer1.
    QVERIFY(clock.elapsed() < 15000);
    QVERIFY(f.client.state().bLookupDone);
    if (code.isEmpty()) {
        // Only the header row and the open row.
        QCOMPARE(f.grid.rows(), 2);
    } else {
        // The failure row's text is not fixed here, only required to be non-empty.
        QCOMPARE(f.grid.rows(), 3);
        QCOMPARE(f.grid.cell(1, 0), code);
        QVERIFY(!f.grid.cell(1, 1).isEmpty());
    }
}

void TestLookupClient::replySizeLimit_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("read");

    // 1 << 20 = 1,048,576 bytes is still read; one byte more fails.
    QTest::newRow("HUB reply of exactly 1 MiB is read") << (1 << 20) << true;
    QTest::newRow("HUB reply over 1 MiB fails, and says so") << (1 << 20) + 1 << false;
}

void TestLookupClient::replySizeLimit()
{
    QFETCH(int, size);
    QFETCH(bool, read);

    // "210 " plus size - 4 letters makes the reply exactly size bytes.
    const QByteArray big = "210 " + QByteArray(size - 4, 'a');
    ScriptedPeer peer;
    const QString address = peer.start();
    peer.onData([&](ScriptedPeer::Connection& c) {
        if (c.received.endsWith("\r\n\r\n\r\n"))
            ReplyAndClose(c, big);
    });
    Fixture f;
    f.grid.InitGrid(ResultGrid::StatusLayout);
    f.client.state().iRequestKind = HubKind;
    f.client.RestartTimer1(20000);
    f.client.WaitForLookup(address, 80);

    QVERIFY(f.client.state().bLookupDone);
    if (!read) {
        QCOMPARE(f.dataRows(), statusRows({"-1", "Reply too large"}));
        return;
    }
    QCOMPARE(f.grid.rows(), 3);
    QCOMPARE(f.grid.cell(1, 0), QStringLiteral("210"));
    // The expected text is one letter short of the size - 4 sent. For 1 MiB that is 1,048,571.
    QCOMPARE(f.grid.cell(1, 1).size(), size - 5);
}

void TestLookupClient::unusableReplies_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("reply"); // sent whole, then the connection closes
    QTest::addColumn<Rows>("rows");        // the grid's rows after the exchange, the open row left out
    // The third argument of exchangeEnded.
    QTest::addColumn<bool>("answered");    // as the exchange reports it for the metrics

    // The same shape as a failure row, eight cells wide for the stock layout.
    const auto stockFailure = [](const QString& code, const QString& text) {
        QStringList cells(8);
        cells[0] = code;
        cells[1] = text;
        return cells;
    };
    const QByteArray nginx502 = "HTTP/1.1 502 Bad Gateway\r\nServer: nginx/1.22.1\r\nContent-Type: text/html\r\n"
                                "Content-Length: 13\r\nConnection: close\r\n\r\n<html></html>";
    // The body "210 HUB answer text\n" is 20 bytes, matching Content-Length, and is read despite
    // the header order.
    QTest::newRow("HUB behind a proxy that writes Content-Type first")
        << 7 << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 20\r\n"
                           "Connection: close\r\n\r\n210 HUB answer text\n")
        << Rows{{"210", "HUB answer text"}} << true;
    QTest::newRow("HUB: the proxy's 502 page") << 7 << nginx502 << Rows{{"989", "HTTP 502 Bad Gateway"}} << false;
    QTest::newRow("HUB: 200 without a body") << 7 << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
                                             << Rows{{"989", "HTTP 200 OK without a body"}} << false;
    // An empty reply closes before any byte, and the row carries the socket's own error text.
    QTest::newRow("HUB: closed before a byte") << 7 << QByteArray()
                                               << Rows{{"-1", "The remote host closed the connection"}} << false;
    QTest::newRow("Symtio: closed before a byte") << 97 << QByteArray()
                                                  << Rows{{"-1", "The remote host closed the connection"}} << false;
    QTest::newRow("Symtio: neither status nor error is no answer")
        << 97 << QByteArray("HTTP/1.0 200 OK\r\n\r\n<html>maintenance</html>")
        << Rows{{"-1", "SERVICE UNAVAILABLE"}} << false;
    // The service's error description counts as an answer for the metrics, unlike the fixed -1
    // text above.
    QTest::newRow("Symtio: the service's own error is its answer")
        << 97 << QByteArray("HTTP/1.0 200 OK\r\n\r\n<R><ERROR_DESCRIPTION>\r\n  Used\r\n </ERROR_DESCRIPTION></R>")
        << Rows{{"989", "Used"}} << true;
    // Ingram's markup ends mid-document though the close ended the HTTP/1.0 reply: cut.
    QTest::newRow("Ingram: a document that does not close")
        << 1 << QByteArray(kIngramReply).replace("</OnHand><OnOrder>2</OnOrder></NV></Stock></R>", "")
        << Rows{stockFailure("989", "Incomplete Reply")} << false;
    // A complete 502 page becomes a 989 row with its status line.
    QTest::newRow("Ingram: the proxy's 502 page") << 1 << nginx502 << Rows{stockFailure("989", "HTTP 502 Bad Gateway")}
                                                  << false;
    // Text that is not markup at all is unreadable, not cut.
    QTest::newRow("Ingram: plain text") << 1 << QByteArray("HTTP/1.0 200 OK\r\n\r\nService closed")
                                        << Rows{stockFailure("989", "Unreadable Reply")} << false;
    // A stock service that never answered leaves its rows out, as one that refused.
    QTest::newRow("Ingram: closed before a byte") << 1 << QByteArray() << Rows{} << false;
}

// Every exchange that did not get a usable answer ends with the failure the host is told,
// and reports itself unanswered.
void TestLookupClient::unusableReplies()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, reply);
    QFETCH(Rows, rows);
    QFETCH(bool, answered);

    ScriptedPeer peer;
    const QString address = peer.start();
    peer.onData([&](ScriptedPeer::Connection& c) {
        // One trigger serves both request shapes: GET-style requests ending in three CRLF pairs,
        // and the form POST ending with its action.
        if (c.received.endsWith("\r\n\r\n\r\n") || c.received.endsWith("&action=activate\r\n"))
            ReplyAndClose(c, reply);
    });
    Fixture f;
    // Kind 97 takes its host from SYM_SA, so it must point at this peer.
    f.settings.values = {{"SYM_SA", address}};
    // Argument 2 of each emission is the answered flag checked below.
    QSignalSpy ended(&f.client, &LookupClient::exchangeEnded);
    // Kind 1 fills the 8-column stock layout; the others fill the 2-column status layout.
    f.grid.InitGrid(kind == IngramKind ? ResultGrid::StockLayout : ResultGrid::StatusLayout);
    f.client.state().iRequestKind = qint16(kind);
    f.client.state().sRequestPath = kind == SymtioKind ? "activate" : "/x";
    // Every row gets the same payload.
    f.client.state().sPayload = "9781414318011 ACT123 19.99 ACTIVATE 1.20 90210";
    f.client.RestartTimer1(20000);
    f.client.WaitForLookup(address, 80);

    // The open row is as wide as the grid.
    rows << QStringList(f.grid.cols());
    QCOMPARE(f.dataRows(), rows);
    // Exactly one emission per exchange, failed or not.
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.at(0).at(2).toBool(), answered);
}

void TestLookupClient::newLookupClosesTheOldConnection()
{
    ScriptedPeer first;
    ScriptedPeer second;
    const QString firstAddress = first.start();
    const QString secondAddress = second.start();
    Fixture f;
    f.client.state().iRequestKind = HubKind;
    // The first peer never answers, so this lookup stays open.
    f.client.LoadIngramStock(firstAddress, 80);
    QTRY_COMPARE(first.connectionCount(), 1);
    // The first request must have arrived before the second lookup starts.
    QTRY_VERIFY(!first.connection(0).received.isEmpty());
    QVERIFY(!first.connection(0).closed);

    // LoadIngramStock returns without waiting, so bLookupDone is still false here.
    f.client.LoadIngramStock(secondAddress, 80);
    QVERIFY(!f.client.state().bLookupDone);
    // Starting the second lookup closes the first connection.
    QTRY_VERIFY(first.connection(0).closed);
    QTRY_COMPARE(second.connectionCount(), 1);
}

void TestLookupClient::lateReplyIsDropped()
{
    ScriptedPeer slow;
    ScriptedPeer quick;
    const QString slowAddress = slow.start();
    const QString quickAddress = quick.start();
    // The row is expected to read "quick" without the trailing CR.
    quick.onData([](ScriptedPeer::Connection& c) {
        if (c.received.endsWith("\r\n\r\n\r\n"))
            ReplyAndClose(c, "211 quick\r");
    });
    Fixture f;
    f.grid.InitGrid(ResultGrid::StatusLayout);
    f.client.state().iRequestKind = HubKind;
    // After 200 ms, the wait on the silent slow peer ends as a timeout.
    f.client.RestartTimer1(200);
    f.client.WaitForLookup(slowAddress, 80);
    QCOMPARE(f.dataRows(), statusRows({"-1", "Timeout"}));

    // The slow service answers only now, while the next request runs.
    QTRY_VERIFY(slow.connectionCount() == 1 && slow.connection(0).received.endsWith("\r\n\r\n\r\n"));
    // The late reply is written before the next lookup begins, so it may reach the client while
    // that lookup runs.
    ReplyAndClose(slow.connection(0), "299 late\r");
    // Clears the timeout row, so any row below comes from the second lookup.
    f.grid.InitGrid(ResultGrid::StatusLayout);
    f.client.RestartTimer1(20000);
    f.client.WaitForLookup(quickAddress, 80);
    QTRY_VERIFY(slow.connection(0).closed);

    // "299 late" must not appear; only the quick answer is in the grid.
    QCOMPARE(f.dataRows(), statusRows({"211", "quick"}));
}

void TestLookupClient::builtInHosts()
{
    Fixture f;
    // With an empty ini, the client falls back to hosts that are not empty.
    QVERIFY(!f.client.IngramHost().isEmpty());
    QVERIFY(!f.client.GiftCardHost().isEmpty());
    // Hosts given under [hosts] replace the fallback values.
    PlatformIni ini = PlatformIni::parse("[hosts]\ningram=127.0.0.1:8080\nanchor=10.0.0.2\n");
    LookupClient configured(f.grid, f.settings, ini);
    QCOMPARE(configured.IngramHost(), QStringLiteral("127.0.0.1:8080"));
    QCOMPARE(configured.AnchorHost(), QStringLiteral("10.0.0.2"));
    // A host missing from the ini keeps the same fallback value an unconfigured client has.
    QCOMPARE(configured.AppalachianHost(), f.client.AppalachianHost());
}

QTEST_GUILESS_MAIN(TestLookupClient)
#include "tst_lookupclient.moc"
