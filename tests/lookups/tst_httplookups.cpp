// The HTTP lookups against a scripted web service on 127.0.0.1: the supplier stock lookup
// and the sales-rank lookup, with their timers ending requests that never complete.
#include "FakeSettings.h"
#include "ScriptedPeer.h"

#include "model/ResultGrid.h"
#include "lookups/LookupClient.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QTest>

using namespace zq;
using namespace zq::test;

using Rows = QList<QStringList>;

namespace {
// Answers each GET with the body routed for its path, or with a route that is a whole reply
// ("HTTP/..."), then closes; a path routed to "" gets no answer.
class WebService {
public:
    // Maps each path without its query to the body sent for it. It is read again on every request,
    // so a test can reroute a path after start(), as round 7 of
    // unansweredRequestsLeaveNoConnection does.
    QMap<QByteArray, QByteArray> routes;
    // Every request's full path with its query, in arrival order. A path is recorded before the
    // route is looked up, so requests that get no answer are listed too.
    QList<QByteArray> paths;

    // Returns the peer's address for building URLs or host settings. The handler reads routes only
    // when a request's headers are complete, so routes may be set before or after this call.
    QString start()
    {
        const QString address = m_peer.start();
        m_peer.onData([this](ScriptedPeer::Connection& c) {
            // Bytes may arrive in several pieces. Until the blank line that ends the headers has
            // come, nothing is recorded or answered.
            if (!c.received.contains("\r\n\r\n"))
                return;
            // The request line is "GET <target> HTTP/x", so element 1 of the space split is the
            // target. value() yields an empty path if the line has no second field.
            const QByteArray path = c.received.split(' ').value(1);
            paths << path;
            // With no '?', indexOf returns -1, and left(-1) gives the whole path, so a path
            // without a query is looked up as it stands.
            const QByteArray route = path.left(path.indexOf('?'));
            const QByteArray body = routes.value(route);
            // An empty or missing route leaves the connection open with no reply. Only the
            // client's own timer can then end the lookup.
            if (body.isEmpty())
                return;
            // A route that is already a whole reply goes out byte for byte. This lets rows try any
            // status line, framing or truncation.
            if (body.startsWith("HTTP/")) {
                ReplyAndClose(c, body);
                return;
            }
            // Any other body is wrapped in a 200 reply whose Content-Length matches it exactly,
            // and the connection closes after it.
            ReplyAndClose(c, "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: "
                                 + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        });
        return address;
    }

private:
    // The listening peer belongs to this object, so each test's service stops when its WebService
    // goes out of scope.
    ScriptedPeer m_peer;
};

// Week i gets rank prefix+i, date "d"+i and quantity 10*i. For example, weeks(2, "t") gives ranks
// t1 and t2, dates d1 and d2, and quantities 10 and 20. A count of 0 gives a product with no
// weeks.
QByteArray weeks(int count, const QByteArray& prefix)
{
    QByteArray xml = "<history><product>";
    for (int i = 1; i <= count; ++i)
        xml += "<week><rank>" + prefix + QByteArray::number(i) + "</rank><date>d" + QByteArray::number(i)
            + "</date><qty>" + QByteArray::number(10 * i) + "</qty></week>";
    return xml + "</product></history>";
}

// Two suppliers, the first with one full warehouse. The "&amp;" entity must come out as "&" in the
// grid's text.
const QByteArray kSuppliers = "<Inventory><Supplier Code=\"BTI\">Baker &amp; Taylor Books<Warehouse Code=\"MOM\">Momence"
                              "<OnHand>12</OnHand><OnOrder>3</OnOrder><Demand>1</Demand></Warehouse></Supplier>"
                              "<Supplier Code=\"BKS\">BookSource<Warehouse Code=\"X01\">X<OnHand>1</OnHand></Warehouse>"
                              "</Supplier></Inventory>";
// Begins with "HTTP/", so WebService sends it untouched. The 13-byte body matches its
// Content-Length, which makes this a complete reply that fails on its status alone.
const QByteArray k502 = "HTTP/1.1 502 Bad Gateway\r\nServer: nginx/1.22.1\r\nContent-Type: text/html\r\n"
                        "Content-Length: 13\r\nConnection: close\r\n\r\n<html></html>";

// A whole reply whose body is the first n bytes of body, framed as given: "length" claims the
// whole body's length, "chunked" sends it as one chunk without the last chunk, "close" is
// HTTP/1.0 ended by the close alone.
QByteArray cutReply(const QByteArray& body, int n, const QByteArray& framing)
{
    // If n is past the end of the body, part is the whole body.
    const QByteArray part = body.left(n);
    // The header claims the full body's size but only part follows before the close, so the reply
    // ends short of its declared length.
    if (framing == "length")
        return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n"
            + part;
    // The chunk size is written in hex, e.g. 40 bytes becomes "28". The zero-size chunk that would
    // end the body never follows.
    if (framing == "chunked")
        return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
            + QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
    // Any framing value other than "length" or "chunked" falls through to this HTTP/1.0 reply,
    // which has no length and is ended only by the close.
    return "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n" + part;
}

// Builds a row of `columns` empty cells with the code in cell 0 and the text in cell 1, so columns
// must be at least 2.
QStringList failureRow(int columns, const QString& code, const QString& text)
{
    QStringList cells(columns);
    cells[0] = code;
    cells[1] = text;
    return cells;
}
} // namespace

class TestHttpLookups : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void supplierStock_data();
    void supplierStock();
    void salesRank_data();
    void salesRank();
    void unansweredRequestsLeaveNoConnection();
};

void TestHttpLookups::initTestCase()
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
}

void TestHttpLookups::supplierStock_data()
{
    QTest::addColumn<QByteArray>("body"); // "" never answers
    QTest::addColumn<Rows>("rows");

    // Only one data row is expected: the first supplier's warehouse, with its on-hand, on-order
    // and demand figures.
    QTest::newRow("suppliers appended") << kSuppliers
                                        << Rows{{"Baker & Taylor", "Momence", "12", "3", "1", "", "", ""}};
    // The 300 ms supplier timer ends this lookup, and it leaves no rows at all.
    QTest::newRow("never completes") << QByteArray() << Rows{};
    // The padding alone is 1 << 20 = 1,048,576 bytes, so the body exceeds 1 MiB whatever
    // kSuppliers' length is. The failure code here is -1, not 989.
    QTest::newRow("body over 1 MiB") << kSuppliers + QByteArray(1 << 20, ' ')
                                     << Rows{failureRow(8, "-1", "Reply too large")};
    // A complete 200 reply that is not an inventory document adds nothing. This differs from the
    // cut replies below, which report a failure.
    QTest::newRow("error page") << QByteArray("<html>Not found</html>") << Rows{};
    // A reply that came and cannot be used: never its rows, and never no rows at all.
    const int cut = int(kSuppliers.indexOf("<OnHand>12") + 9);
    // cut is the index of "<OnHand>12" plus 9. That keeps the 8-byte "<OnHand>" tag and the digit
    // "1", so each cut framing ends in the middle of a number.
    QTest::newRow("cut short of its length") << cutReply(kSuppliers, cut, "length")
                                             << Rows{failureRow(8, "989", "Incomplete Reply")};
    QTest::newRow("chunked without its last chunk") << cutReply(kSuppliers, cut, "chunked")
                                                    << Rows{failureRow(8, "989", "Incomplete Reply")};
    QTest::newRow("HTTP/1.0 ended mid-document") << cutReply(kSuppliers, cut, "close")
                                                 << Rows{failureRow(8, "989", "Incomplete Reply")};
    // The failure text carries the status code and reason phrase from the reply's status line.
    QTest::newRow("status 502") << k502 << Rows{failureRow(8, "989", "HTTP 502 Bad Gateway")};
    // A success status with an empty body is still a failure row, not an empty result.
    QTest::newRow("200 without a body") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
                                        << Rows{failureRow(8, "989", "HTTP 200 OK without a body")};
}

void TestHttpLookups::supplierStock()
{
    QFETCH(QByteArray, body);
    QFETCH(Rows, rows);

    WebService web;
    // The route key has no query. The request below adds one, and WebService strips it before
    // looking up the route.
    web.routes["/ContentCafe/ContentCafe.asmx/Single"] = body;
    const QString address = web.start();
    FakeSettings settings;
    ResultGrid grid;
    LookupClient client(grid, settings, PlatformIni());
    LookupTimings timings;
    // 300 ms bounds the rows that never answer, which keeps the test well under its 30 s check.
    timings.supplierMs = 300;
    client.setTimings(timings);
    // The grid must be laid out before the lookup writes rows into it.
    grid.InitGrid(ResultGrid::StockLayout);

    // The Key ends with three spaces. The path check below expects each one as %20, so the client
    // percent-encodes the URL it is given.
    const QString url = "http://" + address
        + "/ContentCafe/ContentCafe.asmx/Single?UserID=ZEVO_OXT&content=InventoryDetail&Key=1414318014   ";
    QElapsedTimer clock;
    clock.start();
    client.LoadSupplierStock(url);

    // LoadSupplierStock returns only when the lookup has ended, which is why bLookupDone can be
    // checked right after the call.
    QVERIFY(clock.elapsed() < 30000);
    QVERIFY(client.state().bLookupDone);
    QVERIFY(client.Timer1().isActive());
    // value(0) is empty if no request arrived, so this also fails when the client never connected.
    QCOMPARE(web.paths.value(0),
             QByteArray("/ContentCafe/ContentCafe.asmx/Single?UserID=ZEVO_OXT&content=InventoryDetail"
                        "&Key=1414318014%20%20%20"));
    Rows got;
    // Row 0 and the last row are skipped. The last row must be the empty 8-cell open row, checked
    // separately below.
    for (int r = 1; r < grid.rows() - 1; ++r)
        got << grid.rowTexts(r);
    QCOMPARE(got, rows);
    QCOMPARE(grid.rowTexts(grid.rows() - 1), QStringList(8));
}

void TestHttpLookups::salesRank_data()
{
    QTest::addColumn<QByteArray>("top");   // "" never answers
    QTest::addColumn<QByteArray>("group"); // "" never answers
    QTest::addColumn<Rows>("rows");
    // The grid is shown, or still marked loading; salesRank checks these as exact opposites.
    QTest::addColumn<bool>("visible");

    // Row i pairs the first reply's week i (rank, date, quantity) with the second reply's week i
    // (rank, date only). An empty open row follows.
    QTest::newRow("both with three weeks")
        << weeks(3, "t") << weeks(3, "g")
        << Rows{{"t1", "d1", "10", "g1", "d1"}, {"t2", "d2", "20", "g2", "d2"}, {"t3", "d3", "30", "g3", "d3"},
                {"", "", "", "", ""}}
        << true;
    // This row and the next differ only in the second reply's week count. With two weeks, just its
    // first week shows and the grid stays loading.
    QTest::newRow("first empty, second one week") << weeks(0, "t") << weeks(1, "g")
                                                  << Rows{{"", "", "", "g1", "d1"}} << true;
    QTest::newRow("first empty, second two weeks") << weeks(0, "t") << weeks(2, "g")
                                                   << Rows{{"", "", "", "g1", "d1"}} << false;
    // A failed reply is an empty history, and its failure row follows the weeks.
    QTest::newRow("first cut") << QByteArray("<history><product>") << weeks(1, "g")
                               << Rows{failureRow(5, "989", "Incomplete Reply"), QStringList(5)} << true;
    // The 502 counts as an empty first history, so the failure row takes row 1 and the second
    // reply's week is not shown.
    QTest::newRow("first 502") << k502 << weeks(1, "g") << Rows{failureRow(5, "989", "HTTP 502 Bad Gateway"), QStringList(5)}
                               << true;
    // The closing tag does not match "<product>", so the document is not well-formed.
    QTest::newRow("first not well-formed") << QByteArray("<history><product></history>") << weeks(1, "g")
                                           << Rows{failureRow(5, "989", "Unreadable Reply"), QStringList(5)} << true;
    // 40 bytes of weeks(2, "g") are "<history><product>" (18), "<week><rank>" (12), "g1</rank>"
    // (9) and one "<". The second reply is therefore cut inside its first week.
    QTest::newRow("second cut in its chunks")
        << weeks(2, "t") << cutReply(weeks(2, "g"), 40, "chunked")
        << Rows{{"t1", "d1", "10", "", ""}, {"t2", "d2", "20", "", ""}, failureRow(5, "989", "Incomplete Reply"),
                QStringList(5)}
        << true;
    QTest::newRow("first week without rank") << QByteArray("<h><product><week><date>x</date><qty>1</qty></week>"
                                                           "</product></h>")
                                             << weeks(1, "g") << Rows{{"", "", "", "", ""}} << false;
    QTest::newRow("first week without qty: its rank and date are written")
        << QByteArray("<h><product><week><rank>r</rank><date>d</date></week></product></h>") << weeks(1, "g")
        << Rows{{"r", "d", "", "", ""}} << false;
    QTest::newRow("second reply's week without date: its rank is written")
        << weeks(2, "t") << QByteArray("<h><product><week><rank>g1</rank></week>" "<week><rank>g2</rank><date>x</date>"
                                       "</week></product></h>")
        << Rows{{"t1", "d1", "10", "g1", ""}, {"t2", "d2", "20", "", ""}, {"", "", "", "", ""}} << false;
    QTest::newRow("second reply's week without rank: nothing of it is written")
        << weeks(1, "t") << QByteArray("<h><product><week><date>x</date></week></product></h>")
        << Rows{{"t1", "d1", "10", "", ""}, {"", "", "", "", ""}} << false;
    // 140000 "<a>" tags take 420,000 bytes and their closers 560,000, about 980,000 in all. That
    // is under 1 MiB, so the failure comes from the depth, not the size limit.
    QTest::newRow("first nested too deep: unreadable")
        << "<h><product>" + QByteArray("<a>").repeated(140000) + QByteArray("</a>").repeated(140000) + "</product></h>"
        << weeks(1, "g") << Rows{failureRow(5, "989", "Unreadable Reply"), QStringList(5)} << true;
    // The 300 ms sales-rank timer ends the wait on the first request, and the second request still
    // runs and fills its columns.
    QTest::newRow("first never answers") << QByteArray() << weeks(1, "g") << Rows{{"", "", "", "g1", "d1"}} << true;
    QTest::newRow("second never answers") << weeks(2, "t") << QByteArray()
                                          << Rows{{"t1", "d1", "10", "", ""}, {"t2", "d2", "20", "", ""},
                                                  {"", "", "", "", ""}}
                                          << true;
}

void TestHttpLookups::salesRank()
{
    QFETCH(QByteArray, top);
    QFETCH(QByteArray, group);
    QFETCH(Rows, rows);
    QFETCH(bool, visible);

    WebService web;
    // The two lookups are told apart by path alone; both go to the same host.
    web.routes["/toplist.cfm"] = top;
    web.routes["/cmta.cfm"] = group;
    const QString address = web.start();
    FakeSettings settings;
    ResultGrid grid;
    PlatformIni ini;
    // The client takes the sales-data host from the platform ini, so it reaches this peer.
    ini.set("hosts", "salesdata", address);
    LookupClient client(grid, settings, ini);
    LookupTimings timings;
    timings.salesRankMs = 300;
    client.setTimings(timings);
    grid.InitGrid(ResultGrid::SalesRankLayout);
    // The trailing space reaches the query as %20 (see the paths check below).
    client.state().sItem = "9781414318011 ";

    client.LoadSalesRank();

    // Both requests are always made, first then second, each with noback=15, even when the first
    // fails or never answers.
    QCOMPARE(web.paths, (QList<QByteArray>{"/toplist.cfm?noback=15&sku=9781414318011%20",
                                           "/cmta.cfm?noback=15&sku=9781414318011%20"}));
    Rows got;
    // Unlike supplierStock, the open row is included in the compared rows here.
    for (int r = 1; r < grid.rows(); ++r)
        got << grid.rowTexts(r);
    QCOMPARE(got, rows);
    QCOMPARE(grid.isVisible(), visible);
    QCOMPARE(grid.isLoading(), !visible);
}

// A request its service never answers is given up with its connection: the client's few
// connections per server must not fill up with abandoned ones, or later lookups of the same
// service get no rows though it answers.
void TestHttpLookups::unansweredRequestsLeaveNoConnection()
{
    WebService web;
    web.routes["/toplist.cfm"] = weeks(1, "t");
    // The second service never answers in rounds 1 to 6, so each of those rounds ends on the timer
    // with its request abandoned.
    web.routes["/cmta.cfm"] = QByteArray(); // never answers
    const QString address = web.start();
    FakeSettings settings;
    ResultGrid grid;
    PlatformIni ini;
    ini.set("hosts", "salesdata", address);
    LookupClient client(grid, settings, ini);
    LookupTimings timings;
    timings.salesRankMs = 300;
    client.setTimings(timings);
    // Seven rounds run, six of them with an abandoned request. Round 7 can only show g1 if every
    // abandoned connection was released.
    for (int round = 1; round <= 7; ++round) {
        if (round == 7)
            web.routes["/cmta.cfm"] = weeks(1, "g");
        // Each round starts from a freshly laid-out grid, so row 1 reflects this round only.
        grid.InitGrid(ResultGrid::SalesRankLayout);
        client.state().sItem = "9781414318011";
        client.LoadSalesRank();
        const QStringList expected{"t1", "d1", "10", round == 7 ? "g1" : "", round == 7 ? "d1" : ""};
        // On failure, the message names the round and shows row 1 joined by '|' or "no rows".
        QVERIFY2(grid.rows() > 1 && grid.rowTexts(1) == expected,
                 qPrintable(QStringLiteral("round %1: %2").arg(round).arg(grid.rows() > 1 ? grid.rowTexts(1).join('|') : "no rows")));
    }
}

// Runs the tests on a core application without a GUI; the network and timers still need its event
// loop.
QTEST_GUILESS_MAIN(TestHttpLookups)
#include "tst_httplookups.moc"
