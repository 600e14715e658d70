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
// Answers each GET with the body routed for its path; a path routed to "" gets no answer.
class WebService {
public:
    QMap<QByteArray, QByteArray> routes;
    QList<QByteArray> paths;

    QString start()
    {
        const QString address = m_peer.start();
        m_peer.onData([this](ScriptedPeer::Connection& c) {
            if (!c.received.contains("\r\n\r\n"))
                return;
            const QByteArray path = c.received.split(' ').value(1);
            paths << path;
            const QByteArray route = path.left(path.indexOf('?'));
            const QByteArray body = routes.value(route);
            if (body.isEmpty())
                return;
            ReplyAndClose(c, "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: "
                                 + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        });
        return address;
    }

private:
    ScriptedPeer m_peer;
};

QByteArray weeks(int count, const QByteArray& prefix)
{
    QByteArray xml = "<history><product>";
    for (int i = 1; i <= count; ++i)
        xml += "<week><rank>" + prefix + QByteArray::number(i) + "</rank><date>d" + QByteArray::number(i)
            + "</date><qty>" + QByteArray::number(10 * i) + "</qty></week>";
    return xml + "</product></history>";
}

const QByteArray kSuppliers = "<Inventory><Supplier Code=\"BTI\">Baker &amp; Taylor Books<Warehouse Code=\"MOM\">Momence"
                              "<OnHand>12</OnHand><OnOrder>3</OnOrder><Demand>1</Demand></Warehouse></Supplier>"
                              "<Supplier Code=\"BKS\">BookSource<Warehouse Code=\"X01\">X<OnHand>1</OnHand></Warehouse>"
                              "</Supplier></Inventory>";
} // namespace

class TestHttpLookups : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void supplierStock_data();
    void supplierStock();
    void salesRank_data();
    void salesRank();
};

void TestHttpLookups::initTestCase()
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
}

void TestHttpLookups::supplierStock_data()
{
    QTest::addColumn<QByteArray>("body"); // "" never answers
    QTest::addColumn<Rows>("rows");

    QTest::newRow("suppliers appended") << kSuppliers
                                        << Rows{{"Baker & Taylor", "Momence", "12", "3", "1", "", "", ""}};
    QTest::newRow("never completes") << QByteArray() << Rows{};
    QTest::newRow("body over 1 MiB") << kSuppliers + QByteArray(1 << 20, ' ') << Rows{};
    QTest::newRow("error page") << QByteArray("<html>Not found</html>") << Rows{};
}

void TestHttpLookups::supplierStock()
{
    QFETCH(QByteArray, body);
    QFETCH(Rows, rows);

    WebService web;
    web.routes["/ContentCafe/ContentCafe.asmx/Single"] = body;
    const QString address = web.start();
    FakeSettings settings;
    ResultGrid grid;
    LookupClient client(grid, settings, PlatformIni());
    LookupTimings timings;
    timings.supplierMs = 300;
    client.setTimings(timings);
    grid.InitGrid(ResultGrid::StockLayout);

    const QString url = "http://" + address
        + "/ContentCafe/ContentCafe.asmx/Single?UserID=ZEVO_OXT&content=InventoryDetail&Key=1414318014   ";
    QElapsedTimer clock;
    clock.start();
    client.LoadSupplierStock(url);

    QVERIFY(clock.elapsed() < 30000);
    QVERIFY(client.state().bLookupDone);
    QVERIFY(client.Timer1().isActive());
    QCOMPARE(web.paths.value(0),
             QByteArray("/ContentCafe/ContentCafe.asmx/Single?UserID=ZEVO_OXT&content=InventoryDetail"
                        "&Key=1414318014%20%20%20"));
    Rows got;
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
    QTest::addColumn<bool>("visible");

    QTest::newRow("both with three weeks")
        << weeks(3, "t") << weeks(3, "g")
        << Rows{{"t1", "d1", "10", "g1", "d1"}, {"t2", "d2", "20", "g2", "d2"}, {"t3", "d3", "30", "g3", "d3"},
                {"", "", "", "", ""}}
        << true;
    QTest::newRow("first empty, second one week") << weeks(0, "t") << weeks(1, "g")
                                                  << Rows{{"", "", "", "g1", "d1"}} << true;
    QTest::newRow("first empty, second two weeks") << weeks(0, "t") << weeks(2, "g")
                                                   << Rows{{"", "", "", "g1", "d1"}} << false;
    QTest::newRow("first not well-formed") << QByteArray("<history><product>") << weeks(1, "g")
                                           << Rows{{"", "", "", "g1", "d1"}} << true;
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
    QTest::newRow("first nested too deep: an empty history")
        << "<h><product>" + QByteArray("<a>").repeated(140000) + QByteArray("</a>").repeated(140000) + "</product></h>"
        << weeks(1, "g") << Rows{{"", "", "", "g1", "d1"}} << true;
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
    web.routes["/toplist.cfm"] = top;
    web.routes["/cmta.cfm"] = group;
    const QString address = web.start();
    FakeSettings settings;
    ResultGrid grid;
    PlatformIni ini;
    ini.set("hosts", "salesdata", address);
    LookupClient client(grid, settings, ini);
    LookupTimings timings;
    timings.salesRankMs = 300;
    client.setTimings(timings);
    grid.InitGrid(ResultGrid::SalesRankLayout);
    client.state().sItem = "9781414318011 ";

    client.LoadSalesRank();

    QCOMPARE(web.paths, (QList<QByteArray>{"/toplist.cfm?noback=15&sku=9781414318011%20",
                                           "/cmta.cfm?noback=15&sku=9781414318011%20"}));
    Rows got;
    for (int r = 1; r < grid.rows(); ++r)
        got << grid.rowTexts(r);
    QCOMPARE(got, rows);
    QCOMPARE(grid.isVisible(), visible);
    QCOMPARE(grid.isLoading(), !visible);
}

QTEST_GUILESS_MAIN(TestHttpLookups)
#include "tst_httplookups.moc"
