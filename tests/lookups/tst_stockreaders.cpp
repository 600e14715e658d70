// The stock, HUB, supplier and sales-rank reply readers, on well-formed, short and
// malformed replies.
#include "lookups/HttpReply.h"
#include "lookups/SalesRankReader.h"
#include "lookups/StockReplies.h"
#include "lookups/SupplierStockReader.h"
#include "lookups/TagValue.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>

using namespace zq;

using Rows = QList<QStringList>;

namespace {
// Wraps the given Stock markup in an HTTP 200 reply with one matching record, a list price of
// 1234.5, a date of 012023 and a discount of REG, which ingramRow expects as "$1,234.50",
// "01/2023" and "REG".
QString ingramReply(const QString& stock)
{
    return QStringLiteral("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n<Response><MatchingRecs>1</MatchingRecs>"
                          "<Product><PubListPrice>1234.5</PubListPrice><PubDate>012023</PubDate>"
                          "<Discount>REG</Discount>")
        + stock + QStringLiteral("</Product></Response>");
}

QString warehouse(const QString& code, int onHand, int onOrder)
{
    return QStringLiteral("<%1><OnHand>%2</OnHand><OnOrder>%3</OnOrder></%1>").arg(code).arg(onHand).arg(onOrder);
}

QStringList ingramRow(const QString& dc, const QString& hand, const QString& order)
{
    // Expected row: source, warehouse name, on hand, on order, an empty column, then the discount,
    // date and price shared by every row of the reply.
    return {"Ingram", dc, hand, order, "", "REG", "01/2023", "$1,234.50"};
}

// 58 header characters, the list price in cents, 4 more header characters, then records.
QString fixedReply(const QString& cents, const QStringList& records)
{
    // With a six-digit price the records start 68 characters in; each record in these tests is 19
    // characters.
    return QString(58, QLatin1Char('H')) + cents + QStringLiteral("hhhh") + records.join(QString());
}
} // namespace

// Each reader takes a raw reply and returns rows of strings, or week records for sales rank, and
// the data rows give expected output for well-formed, cut, oversized and malformed replies.
class TestStockReaders : public QObject {
    Q_OBJECT
private slots:
    void ingram_data();
    void ingram();
    void fixedWidth_data();
    void fixedWidth();
    void hub_data();
    void hub();
    void supplier_data();
    void supplier();
    void supplierMatchesGetTagValue();
    void salesRank_data();
    void salesRank();
};

void TestStockReaders::ingram_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<Rows>("rows");

    // 1200 on hand is shown as "1,200", so counts pass through quantity formatting.
    const QString five = warehouse("NV", 1200, 3) + warehouse("TN", 0, 15) + warehouse("PA", 7, 0)
        + warehouse("OR", 2, 1) + warehouse("CH", 5, 2);
    QTest::newRow("five warehouses") << ingramReply("<Stock>" + five + "</Stock>")
                                     << Rows{ingramRow("NV", "1,200", "3"), ingramRow("TN", "0", "15"),
                                             ingramRow("PA", "7", "0"), ingramRow("OR", "2", "1"),
                                             ingramRow("CH", "5", "2")};
    // Exactly five warehouse blocks are read after <Stock>; a sixth is ignored.
    QTest::newRow("extra warehouses are not read")
        << ingramReply("<Stock>" + five + warehouse("XX", 9, 9) + "</Stock>")
        << Rows{ingramRow("NV", "1,200", "3"), ingramRow("TN", "0", "15"), ingramRow("PA", "7", "0"),
                ingramRow("OR", "2", "1"), ingramRow("CH", "5", "2")};
    // Five rows are always made: after the one warehouse the reader keeps taking the following tag
    // names, so the rows get /Stock, /Product and /Response, then an empty name once the buffer is
    // used up, each with counts of 0.
    QTest::newRow("one warehouse still gives five rows")
        << ingramReply("<Stock>" + warehouse("NV", 4, 1) + "</Stock>")
        << Rows{ingramRow("NV", "4", "1"), ingramRow("/Stock", "0", "0"), ingramRow("/Product", "0", "0"),
                ingramRow("/Response", "0", "0"), ingramRow("", "0", "0")};
    // Warehouse names are cut to their first 14 characters.
    QTest::newRow("long warehouse name cut to 14")
        << ingramReply("<Stock>" + warehouse("ABCDEFGHIJKLMNOPQ", 1, 1) + "</Stock>")
        << Rows{ingramRow("ABCDEFGHIJKLMN", "1", "1"), ingramRow("/Stock", "0", "0"),
                ingramRow("/Product", "0", "0"), ingramRow("/Response", "0", "0"), ingramRow("", "0", "0")};
    // A MatchingRecs value of 0, a missing Stock element, an empty or cut reply and a non-2xx
    // reply all give no rows.
    QTest::newRow("no matching record") << ingramReply("<Stock>" + five + "</Stock>").replace(
        "<MatchingRecs>1<", "<MatchingRecs>0<") << Rows{};
    QTest::newRow("no Stock element") << ingramReply(five) << Rows{};
    QTest::newRow("empty reply") << QString() << Rows{};
    QTest::newRow("cut after MatchingRecs") << QStringLiteral("<Response><MatchingRecs>1") << Rows{};
    QTest::newRow("error page") << QStringLiteral("HTTP/1.1 500 Server Error\r\n\r\n<html>oops</html>") << Rows{};
}

void TestStockReaders::ingram()
{
    QFETCH(QString, reply);
    QFETCH(Rows, rows);
    QCOMPARE(ReadIngramReply(reply), rows);
}

void TestStockReaders::fixedWidth_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("kind");
    QTest::addColumn<Rows>("rows");

    // A record is a 2-character code, three 5-digit counts and a 2-digit percent: PA, 00012,
    // 00003, 00001, 40 give 12, 3, 1 and 40%.
    const QString pa = "PA00012000030000140";
    // Kind 3 shows the price, 001995 cents as $19.95; kind 2 leaves it empty.
    QTest::newRow("Anchor record with price") << fixedReply("001995", {pa}) << 3
                                              << Rows{{"Anchor", "Pennsylvania", "12", "3", "1", "40%", "", "$19.95"}};
    // Kind 2 lists only NV and TN records, skipping PA and unknown codes; TN00000012340000005
    // gives 0, 1234, 0 and 5%.
    QTest::newRow("Appalachian skips other codes")
        << fixedReply("001995", {"NV00100000000000025", "XX99999999999999999", "PA00001000010000110",
                                 "TN00000012340000005"})
        << 2
        << Rows{{"Appalachian", "Nevada", "100", "0", "0", "25%", "", ""},
                {"Appalachian", "Tennessee", "0", "1234", "0", "5%", "", ""}};
    // Kind 3 skips NV, so a reply with only NV records gives no rows.
    QTest::newRow("Anchor does not show Appalachian codes") << fixedReply("000100", {"NV00100000000000025"}) << 3
                                                            << Rows{};
    QTest::newRow("only seven records are read")
        << fixedReply("000100", {pa, pa, pa, pa, pa, pa, pa, pa}) << 3
        << Rows(7, {"Anchor", "Pennsylvania", "12", "3", "1", "40%", "", "$1.00"});
    // A record shorter than 19 characters is skipped.
    QTest::newRow("short last record is skipped") << fixedReply("000100", {pa, "PA0001"}) << 3
                                                  << Rows{{"Anchor", "Pennsylvania", "12", "3", "1", "40%", "", "$1.00"}};
    // A reply shorter than the 68-character header gives no rows.
    QTest::newRow("reply shorter than the header") << QStringLiteral("PA000120000300001") << 3 << Rows{};
    QTest::newRow("empty reply") << QString() << 2 << Rows{};
}

void TestStockReaders::fixedWidth()
{
    QFETCH(QString, reply);
    QFETCH(int, kind);
    QFETCH(Rows, rows);
    QCOMPARE(ReadFixedWidthReply(reply, kind), rows);
}

void TestStockReaders::hub_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("text");

    QTest::newRow("after the content type") << "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\nOK Branch updated\n"
                                            << "OK" << "Branch updated";
    // A proxy writes its headers in its own order: the body is what follows the blank line.
    QTest::newRow("content type not the last header")
        << "HTTP/1.1 200 OK\r\nServer: nginx/1.22.1\r\nContent-Type: text/html\r\nContent-Length: 20\r\n"
           "Connection: close\r\n\r\n210 HUB answer text\n"
        << "210" << "HUB answer text";
    QTest::newRow("without a content type") << "HTTP/1.0 200 OK\r\n\r\n210 fine\n" << "210" << "fine";
    QTest::newRow("a body that names text/html") << "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
                                                    "210 sent as text/html here\n"
                                                 << "210" << "sent as text/html here";
    // The code is the text before the first blank and the text is the rest minus its final
    // character, the line ending in the other rows, so "ERR x" gives an empty text.
    QTest::newRow("bare answer from the start") << "210 fine\r" << "210" << "fine";
    QTest::newRow("one word") << "ERR" << "ERR" << "";
    QTest::newRow("one character after the code") << "ERR x" << "ERR" << "";
}

void TestStockReaders::hub()
{
    QFETCH(QString, reply);
    QFETCH(QString, code);
    QFETCH(QString, text);
    // The reader gets only the body split off by ReadHttpReply, so header order and body text that
    // names a content type do not matter.
    QCOMPARE(ReadHubReply(ReadHttpReply(reply).body), (StatusRow{code, text}));
}

void TestStockReaders::supplier_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<Rows>("rows");

    // Builds a supplier block: a quoted 3-letter code, the supplier name, then one warehouse with
    // code MOM, name Momence and the given counts.
    const auto block = [](const QString& code, const QString& name, const QString& rest) {
        return QStringLiteral("<Supplier Code=\"%1\">%2<Warehouse Code=\"MOM\">Momence%3</Warehouse></Supplier>")
            .arg(code, name, rest);
    };
    const QString counts = "<OnHand>12</OnHand><OnOrder>3</OnOrder><Demand>1</Demand>";
    // Blocks whose supplier name contains one of the two skip words are left out; the first name
    // is decoded from &amp; and cut to its first 14 characters.
    QTest::newRow("three blocks, BookSource skipped")
        << "<Inventory>" + block("BTI", "Baker &amp; Taylor Books", counts) + block("BKS", "BookSource Ltd", counts)
               + block("ABC", "Another", "<OnHand>7</OnHand><OnOrder>0</OnOrder><Demand>2</Demand>") + "</Inventory>"
        << Rows{{"Baker & Taylor", "Momence", "12", "3", "1"}, {"Another", "Momence", "7", "0", "2"}};
    QTest::newRow("Partners skipped") << block("PAR", "Ingram Partners", counts) << Rows{};
    QTest::newRow("no supplier marker") << QStringLiteral("<html>Service unavailable</html>") << Rows{};
    // Values are looked up in order through the reply, not within a block: the first block has no
    // Demand, so its Demand comes from the second block, which is then used up and gives no row.
    QTest::newRow("missing value taken from a later block")
        << block("AAA", "First", "<OnHand>1</OnHand><OnOrder>2</OnOrder>") + block("BBB", "Second", counts)
        << Rows{{"First", "Momence", "1", "2", "1"}};
    // A reply cut after the supplier name gives a row with that name and empty other values.
    QTest::newRow("cut after the supplier") << QStringLiteral("<Supplier Code=\"ABC\">Trunc") << Rows{{"Trunc", "", "", "", ""}};
    const QString many = block("ABC", "Another", counts).repeated(kMaxSupplierRows + 5);
    // At most kMaxSupplierRows rows are made, and the next row shows skipped blocks do not count
    // towards that cap.
    QTest::newRow("rows beyond the cap are not read")
        << many << Rows(kMaxSupplierRows, {"Another", "Momence", "12", "3", "1"});
    QTest::newRow("skipped blocks do not count towards the cap")
        << block("PAR", "Ingram Partners", counts).repeated(kMaxSupplierRows) + block("ABC", "Another", counts)
        << Rows{{"Another", "Momence", "12", "3", "1"}};
    // 1 MB of bare markers: every value is empty, no other marker exists.
    QTest::newRow("1 MB of supplier markers")
        << QStringLiteral("<Supplier Code=").repeated(66668) << Rows(kMaxSupplierRows, {"", "", "", "", ""});
    // When no < follows, the name runs to the end of the reply and is then cut to 14 characters.
    QTest::newRow("1 MB without a '<' after the marker")
        << QStringLiteral("<Supplier Code=\"ABC\">") + QString(1 << 20, QLatin1Char('x'))
        << Rows{{QString(14, QLatin1Char('x')), "", "", "", ""}};
}

void TestStockReaders::supplier()
{
    QFETCH(QString, reply);
    QFETCH(Rows, rows);
    // Timing the call bounds the whole read at 2 seconds, which the 1 MB rows depend on.
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(ReadSupplierStock(reply), rows);
    // One pass: a 1 MB reply took more than a minute when every lookup cut the buffer.
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
}

// Adversarial markers for the one-pass reader: each value must equal what GetTagValue, cutting
// its buffer, gives.
void TestStockReaders::supplierMatchesGetTagValue()
{
    // The pieces mix markers, stray brackets, an entity, both skip words, a quoted five-letter
    // code that mid(6) cuts into, and a 21-letter name that the 14-character cut shortens.
    const QStringList pieces{"<Supplier Code=", "<Warehouse Code=", "<OnHand>", "<OnOrder>", "<Demand>", "<", ">",
                             "&amp;", "Partners", "BookSource", "\"ABCDE\"x", "abcdefghijklmnopqrstu", " "};
    // A fixed seed makes the 2000 random replies the same on every run.
    QRandomGenerator gen(11);
    for (int round = 0; round < 2000; ++round) {
        QString reply;
        // Each reply has 1 to 39 pieces, since the upper bound is exclusive.
        const int n = gen.bounded(1, 40);
        for (int i = 0; i < n; ++i)
            reply += pieces.at(gen.bounded(int(pieces.size())));
        // The reader as it reads with GetTagValue, cutting the buffer.
        Rows want;
        QString buffer = reply;
        // Each marker lookup moves the buffer past the marker, so the loop ends once no marker is
        // left or the cap is reached.
        while (want.size() < kMaxSupplierRows && buffer.contains(QStringLiteral("<Supplier Code="))) {
            const QString supplier = GetTagValue(buffer, QStringLiteral("<Supplier Code=")).mid(6);
            // A skipped supplier reads no other values, so the next search starts just past the
            // skipped marker.
            if (supplier.contains(QLatin1String("Partners")) || supplier.contains(QLatin1String("BookSource")))
                continue;
            const QString warehouse = GetTagValue(buffer, QStringLiteral("<Warehouse Code=")).mid(6);
            const QString onHand = GetTagValue(buffer, QStringLiteral("<OnHand>"));
            const QString onOrder = GetTagValue(buffer, QStringLiteral("<OnOrder>"));
            const QString demand = GetTagValue(buffer, QStringLiteral("<Demand>"));
            // Only the supplier name is cut to 14 characters.
            want.append({supplier.left(14), warehouse, onHand, onOrder, demand});
        }
        QCOMPARE(ReadSupplierStock(reply), want);
    }
}

void TestStockReaders::salesRank_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QStringList>("weeks"); // "rank|date|qty", "*" for a missing child

    // w2 lists its children in another order and pads the date with blanks, which the reader
    // trims.
    const QByteArray w1 = "<week><rank>5</rank><date>2024-01-07</date><qty>12</qty></week>";
    const QByteArray w2 = "<week><qty>9</qty><date> 2024-01-14 </date><rank>8</rank></week>";
    // nested(depth) stacks the product and depth - 1 <a> elements, so its deepest element sits at
    // level depth; the week follows after the <a> elements close.
    const auto nested = [](int depth) {
        return "<product>" + QByteArray("<a>").repeated(depth - 1) + QByteArray("</a>").repeated(depth - 1) + "<week>"
            + "<rank>1</rank><date>d</date><qty>2</qty></week></product>";
    };
    QTest::newRow("weeks of one product") << "<history><product>" + w1 + w2 + "</product></history>"
                                          << QStringList{"5|2024-01-07|12", "8|2024-01-14|9"};
    QTest::newRow("two products in document order") << "<h><product>" + w2 + "</product><product>" + w1 + "</product></h>"
                                                    << QStringList{"8|2024-01-14|9", "5|2024-01-07|12"};
    // A week with no product among its ancestors is ignored.
    QTest::newRow("week outside a product ignored") << "<h><other>" + w1 + "</other><product>" + w2 + "</product></h>"
                                                    << QStringList{"8|2024-01-14|9"};
    QTest::newRow("product as the document element") << "<product>" + w1 + "</product>" << QStringList{"5|2024-01-07|12"};
    // A missing child is nullopt, shown as *, and the week is still listed.
    QTest::newRow("missing children are reported, later weeks still read")
        << "<h><product>" + w1 + "<week><rank>3</rank><qty>1</qty></week><week><date>x</date></week>" + w2
            + "</product></h>"
        << QStringList{"5|2024-01-07|12", "3|*|1", "*|x|*", "8|2024-01-14|9"};
    // Only the first child of each name is used, and its value joins all text beneath it, from
    // nested elements, CDATA and decoded entities; an empty date element gives an empty value, not
    // a missing one.
    QTest::newRow("first child of a name, with the text below it")
        << QByteArray("<product><week><rank><b>1</b>2<![CDATA[3]]></rank><rank>9</rank><date/><qty>&lt;4</qty></week>"
                      "</product>")
        << QStringList{"123||<4"};
    // A week inside another's rank is listed after the outer one, and its text also counts towards
    // the outer rank, giving 12.
    QTest::newRow("a week inside a value is a week of its own, in document order")
        << QByteArray("<product><week><rank>1<product><week><rank>2</rank></week></product></rank></week></product>")
        << QStringList{"12|*|*", "2|*|*"};
    // Names are compared with their prefix, so x:product is not a product.
    QTest::newRow("namespace prefixes are part of the name")
        << QByteArray("<x:product xmlns:x=\"u\"><week><rank>1</rank></week></x:product>") << QStringList{};
    // kMaxXmlDepth levels are read; one more level, very deep nesting, malformed and empty input
    // all make ReadSalesRankWeeks return nullopt.
    QTest::newRow("deepest nesting allowed") << nested(kMaxXmlDepth) << QStringList{"1|d|2"};
    QTest::newRow("one level deeper: unreadable") << nested(kMaxXmlDepth + 1) << QStringList{"unreadable"};
    QTest::newRow("140000 levels: unreadable")
        << "<product>" + QByteArray("<a>").repeated(140000) + QByteArray("</a>").repeated(140000) + "</product>"
        << QStringList{"unreadable"};
    QTest::newRow("not well-formed: unreadable") << "<h><product>" + w1 << QStringList{"unreadable"};
    QTest::newRow("empty: unreadable") << QByteArray() << QStringList{"unreadable"};
}

void TestStockReaders::salesRank()
{
    QFETCH(QByteArray, xml);
    QFETCH(QStringList, weeks);
    // Missing children become * so a missing value differs from an empty one.
    const auto text = [](const std::optional<QString>& v) { return v ? *v : QStringLiteral("*"); };
    const std::optional<QList<SalesWeek>> read = ReadSalesRankWeeks(xml);
    // An unreadable document must be expected as the single entry "unreadable".
    if (!read) {
        QCOMPARE(QStringList{"unreadable"}, weeks);
        return;
    }
    QStringList got;
    for (const SalesWeek& w : *read)
        got << text(w.rank) + "|" + text(w.date) + "|" + text(w.qty);
    QCOMPARE(got, weeks);
}

QTEST_GUILESS_MAIN(TestStockReaders)
#include "tst_stockreaders.moc"
