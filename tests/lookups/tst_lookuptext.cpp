// The text helpers of the lookups: GetTagValue, ISBN13To10, the reply number rules,
// endpoints and the request texts of the stock and HUB lookups.
#include "lookups/Endpoint.h"
#include "lookups/HttpReply.h"
#include "lookups/Isbn.h"
#include "lookups/ReplyText.h"
#include "lookups/RequestText.h"
#include "lookups/TagValue.h"

#include <QTest>

using namespace zq;

// Data-driven QtTest suite: for each slot pair QtTest calls the _data slot to fill a table, then
// runs the matching slot once per row, with QFETCH reading that row's columns; slots without a
// _data partner run once.
class TestLookupText : public QObject {
    Q_OBJECT
private slots:
    void getTagValue_data();
    void getTagValue();
    void getTagValueWalksForward();
    void isbn13To10_data();
    void isbn13To10();
    void numbers_data();
    void numbers();
    void endpoint_data();
    void endpoint();
    void requests();
    void httpReply_data();
    void httpReply();
    void httpReplyLength_data();
    void httpReplyLength();
    void markupDocument_data();
    void markupDocument();
};

void TestLookupText::getTagValue_data()
{
    QTest::addColumn<QString>("buffer");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("value");
    // bufferAfter is what the buffer holds after the call, since GetTagValue takes it by reference
    // and cuts away what it has read, so each row fixes both the value and where the next call
    // starts.
    QTest::addColumn<QString>("bufferAfter");

    // With a bare name the buffer is cut to start just after the name, at the tag's >, and the
    // value is the text from that > up to the next <, here "3".
    QTest::newRow("bare name leaves the tag's >") << "<MatchingRecs>3</MatchingRecs>" << "MatchingRecs" << "3"
                                                   << ">3</MatchingRecs>";
    // An empty tag takes the text between the first < and the next >, here "NV", and leaves the
    // buffer just past that >.
    QTest::newRow("empty tag gives the tag's inside") << "<NV><OnHand>4</OnHand></NV>" << "" << "NV"
                                                      << "<OnHand>4</OnHand></NV>";
    QTest::newRow("empty tag keeps attributes") << "<Warehouse Code=\"A\">x" << "" << "Warehouse Code=\"A\"" << "x";
    // A tag starting with / is skipped together with its >, giving an empty value; the next row
    // shows that any text before it is dropped too.
    QTest::newRow("closing tag moves past it") << "</NV><EE>" << "/NV" << "" << "<EE>";
    QTest::newRow("closing tag after a value") << "12</OnHand><X>" << "/OnHand" << "" << "<X>";
    // Searching for a whole opening tag leaves the buffer right after its >; the value is empty
    // because the next character is already <, and the leading "a" is dropped.
    QTest::newRow("whole opening tag") << "a<Stock><NV>" << "<Stock>" << "" << "<NV>";
    // The value has &amp; turned into & while &lt; stays as written, and the buffer keeps the
    // undecoded text from the value's start, so a later call can still find </T>.
    QTest::newRow("amp decoded, lt entity kept") << "<T>A &amp; B &lt; C</T>" << "<T>" << "A & B &lt; C"
                                                  << "A &amp; B &lt; C</T>";
    // A tag that is not found gives an empty value and leaves the buffer untouched.
    QTest::newRow("absent tag leaves buffer") << "<A>1</A>" << "B" << "" << "<A>1</A>";
    QTest::newRow("empty buffer") << "" << "" << "" << "";
    // Without a < after it, the value runs to the end of the buffer.
    QTest::newRow("no < after the value runs to the end") << "<OnHand>12" << "<OnHand>" << "12" << "12";
    // With an empty tag and no < at all, the whole text is returned and kept.
    QTest::newRow("empty tag on text without <") << "abc" << "" << "abc" << "abc";
    // An unclosed "<NV" gives nothing and keeps the buffer, while "<>" in the next row gives an
    // empty name and moves past it.
    QTest::newRow("empty tag on unclosed tag") << "<NV" << "" << "" << "<NV";
    QTest::newRow("empty tag on <>") << "<>rest" << "" << "" << "rest";
    QTest::newRow("closing tag at the very end") << "x</NV>" << "/NV" << "" << "";
    // Matching is case-sensitive: "OnHand" does not find "<onhand>", so nothing moves.
    QTest::newRow("case-sensitive") << "<onhand>1</onhand>" << "OnHand" << "" << "<onhand>1</onhand>";
}

void TestLookupText::getTagValue()
{
    QFETCH(QString, buffer);
    QFETCH(QString, tag);
    QFETCH(QString, value);
    QFETCH(QString, bufferAfter);
    QCOMPARE(GetTagValue(buffer, tag), value);
    QCOMPARE(buffer, bufferAfter);
}

// The same buffer is reused across calls: after "NV" and the first OnHand value 5, skipping "/NV"
// drops the rest of that block, so the next empty-tag read gives "EE" and the next OnHand read
// gives 7, not 5 again.
void TestLookupText::getTagValueWalksForward()
{
    QString buffer = QStringLiteral("<NV><OnHand>5</OnHand></NV><EE><OnHand>7</OnHand></EE>");
    QCOMPARE(GetTagValue(buffer, QString()), QStringLiteral("NV"));
    QCOMPARE(GetTagValue(buffer, QStringLiteral("OnHand")), QStringLiteral("5"));
    QCOMPARE(GetTagValue(buffer, QStringLiteral("/NV")), QString());
    QCOMPARE(GetTagValue(buffer, QString()), QStringLiteral("EE"));
    QCOMPARE(GetTagValue(buffer, QStringLiteral("OnHand")), QStringLiteral("7"));
}

void TestLookupText::isbn13To10_data()
{
    QTest::addColumn<QString>("isbn");
    QTest::addColumn<bool>("converted");
    QTest::addColumn<QString>("result");
    // isbnAfter shows that ISBN13To10 trims its argument in place.
    QTest::addColumn<QString>("isbnAfter");

    // Only characters 4 to 12 feed the new check digit, weighted 10 down to 2: for 141431801 the
    // sum is 10+36+8+28+18+5+32+0+2 = 139, 139 mod 11 is 7, and 11 - 7 = 4, giving 1414318014.
    QTest::newRow("request box item, blanks around") << " 9781414318011 " << true << "1414318014" << "9781414318011";
    // For 000000006 the sum is 6 × 2 = 12, 12 mod 11 is 1 and 11 - 1 = 10, which is written as X.
    QTest::newRow("check X") << "9780000000060" << true << "000000006X" << "9780000000060";
    // A sum of 0 gives 11 - 0 = 11, which wraps to the check digit 0 rather than a two-digit
    // value.
    QTest::newRow("check 0 when the sum is a multiple of 11") << "9780000000002" << true << "0000000000"
                                                               << "9780000000002";
    // The first three characters and the old check character are never looked at, so letters there
    // still convert.
    QTest::newRow("prefix and old check not examined") << "ABC141431801Z" << true << "1414318014"
                                                        << "ABC141431801Z";
    // After trimming the text must be exactly 13 characters long; ten- and fourteen-character
    // inputs and an empty one are refused.
    QTest::newRow("ten characters") << "1414318014" << false << "" << "1414318014";
    QTest::newRow("letter among 4 to 12") << "97814143A8011" << false << "" << "97814143A8011";
    QTest::newRow("fourteen characters") << "97814143180111" << false << "" << "97814143180111";
    // Characters 4 to 12 must be ASCII 0 to 9; a non-ASCII digit among them fails the conversion.
    QTest::newRow("non-ASCII digit among 4 to 12") << QString::fromUtf8("9781\u066314318011") << false << ""
                                                   << QString::fromUtf8("9781\u066314318011");
    QTest::newRow("empty") << "" << false << "" << "";
}

void TestLookupText::isbn13To10()
{
    QFETCH(QString, isbn);
    QFETCH(bool, converted);
    QFETCH(QString, result);
    QFETCH(QString, isbnAfter);
    // out starts as "stale" so the rows with an empty result prove a failed conversion clears it.
    QString out = QStringLiteral("stale");
    QCOMPARE(ISBN13To10(isbn, out), converted);
    QCOMPARE(out, result);
    QCOMPARE(isbn, isbnAfter);
}

void TestLookupText::numbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("quantity");
    QTest::addColumn<QString>("price");
    QTest::addColumn<QString>("plain");

    // LeadingNumber reads a number from the start of the text; FormatQuantity rounds it to a whole
    // number with comma groups, FormatPrice gives two decimals after a $, and PlainNumber writes
    // it without leading or trailing zeros.
    QTest::newRow("thousands") << "1234567" << "1,234,567" << "$1,234,567.00" << "1234567";
    // 24.994 rounds to 25 as a quantity but to 24.99 as a price, since each formatter rounds at
    // its own precision.
    QTest::newRow("decimals round") << "24.994" << "25" << "$24.99" << "24.994";
    QTest::newRow("leading zeros") << "00012" << "12" << "$12.00" << "12";
    // Leading blanks are skipped and reading stops at the first character that cannot continue the
    // number, so "7 copies" reads 7.
    QTest::newRow("leading blanks") << "  7 copies" << "7" << "$7.00" << "7";
    QTest::newRow("no number") << "abc" << "0" << "$0.00" << "0";
    QTest::newRow("empty") << "" << "0" << "$0.00" << "0";
    // Halves round away from zero here, -1234.5 becoming -1,235 and 0.5 becoming 1, and the minus
    // sign goes before the $.
    QTest::newRow("negative") << "-1234.5" << "-1,235" << "-$1,234.50" << "-1234.5";
    QTest::newRow("small price") << "0.5" << "1" << "$0.50" << "0.5";
    // Four hundred nines exceed a double's range, and the row expects the reading to fall back to
    // 0.
    QTest::newRow("more digits than a double holds") << QString(400, QLatin1Char('9')) << "0" << "$0.00" << "0";
    // 1e30 plus .25 is stored as the nearest double, whose exact value
    // 1000000000000000019884624838656 both formatters print digit by digit; the .25 is lost, so
    // the price shows .00, and PlainNumber switches to exponent form.
    QTest::newRow("cents of a huge price") << "1" + QString(30, QLatin1Char('0')) + ".25"
                                           << "1,000,000,000,000,000,019,884,624,838,656"
                                           << "$1,000,000,000,000,000,019,884,624,838,656.00"
                                           << "1e+30";
}

void TestLookupText::numbers()
{
    QFETCH(QString, text);
    QFETCH(QString, quantity);
    QFETCH(QString, price);
    QFETCH(QString, plain);
    QCOMPARE(FormatQuantity(LeadingNumber(text)), quantity);
    QCOMPARE(FormatPrice(LeadingNumber(text)), price);
    QCOMPARE(PlainNumber(LeadingNumber(text)), plain);
}

void TestLookupText::endpoint_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("defaultPort");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("valid");

    // ParseEndpoint trims blanks, splits host from port at the colon, and uses defaultPort only
    // when the text names no port.
    QTest::newRow("host alone") << "stock.example" << 80 << "stock.example" << 80 << true;
    QTest::newRow("port in text wins") << "127.0.0.1:5501" << 80 << "127.0.0.1" << 5501 << true;
    QTest::newRow("blanks around") << " 10.0.0.1:21 " << 80 << "10.0.0.1" << 21 << true;
    // Brackets mark an IPv6 host so its colons are not taken for the port separator; without
    // brackets a host with several colons is kept whole with the default port.
    QTest::newRow("bracketed v6 with port") << "[::1]:5701" << 80 << "::1" << 5701 << true;
    QTest::newRow("bare v6") << "::1" << 80 << "::1" << 80 << true;
    // An empty host, a port that is empty, non-numeric or above 65535, and a missing port with a
    // default of 0 all make the endpoint invalid, though the host is still filled in.
    QTest::newRow("empty") << "" << 80 << "" << 80 << false;
    QTest::newRow("bad port") << "host:abc" << 80 << "host" << 0 << false;
    QTest::newRow("port out of range") << "host:70000" << 80 << "host" << 70000 << false;
    QTest::newRow("empty port") << "host:" << 80 << "host" << 0 << false;
    QTest::newRow("no port given at all") << "host" << 0 << "host" << 0 << false;
}

void TestLookupText::endpoint()
{
    QFETCH(QString, text);
    QFETCH(int, defaultPort);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, valid);
    const Endpoint e = ParseEndpoint(text, defaultPort);
    QCOMPARE(e.valid, valid);
    QCOMPARE(e.host, host);
    // The port is checked only for valid endpoints; the invalid rows' port values are not relied
    // on.
    if (valid)
        QCOMPARE(e.port, port);
}

void TestLookupText::requests()
{
    // The GET request is the request line plus two Accept headers, ended by a blank line and one
    // further CRLF.
    QCOMPARE(BuildGetRequest(QStringLiteral("/p?a=1")),
             QStringLiteral("GET /p?a=1 HTTP/1.0\r\nAccept: */*\r\nAccept: text/html\r\n\r\n\r\n"));
    // The raw stock request is a fixed 33-character prefix followed by the ISBN padded with blanks
    // to 13 characters, here 978 plus ten blanks.
    QCOMPARE(BuildRawStockRequest(QStringLiteral("978")),
             QStringLiteral("583920174665203KEYPHRASEXQR771920978          "));
    // Longer input is cut to its first 13 characters, so the request stays at 46 characters, as
    // the next line checks.
    QCOMPARE(BuildRawStockRequest(QStringLiteral("97814143180119999")),
             QStringLiteral("583920174665203KEYPHRASEXQR7719209781414318011"));
    QCOMPARE(BuildRawStockRequest(QStringLiteral("97814143180119999")).size(), 46);
}

void TestLookupText::httpReply_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("failure"); // code TAB text, or "" for a usable reply

    // The body is what follows the first empty line, whether lines end in CRLF or a bare LF.
    QTest::newRow("body after the blank line") << "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n210 ok\n"
                                               << "210 ok\n" << "";
    QTest::newRow("a lax server's LF LF") << "HTTP/1.0 200 OK\nServer: x\n\n210 ok\n" << "210 ok\n" << "";
    // Content-Length cuts the body to that many characters; the header name is matched without
    // regard to case, as the next row's lower-case header shows.
    QTest::newRow("body cut to its length") << "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n210 and more" << "210"
                                            << "";
    // A body shorter than Content-Length is kept as received but reported as incomplete, as is a
    // header that never reached its blank line.
    QTest::newRow("body short of its length") << "HTTP/1.1 200 OK\r\ncontent-length: 40\r\n\r\n210 Stock f"
                                              << "210 Stock f" << "989\tIncomplete Reply";
    QTest::newRow("header never ended") << "HTTP/1.1 200 OK\r\nContent-Ty" << "" << "989\tIncomplete Reply";
    // A non-2xx status is reported as HTTP, the code and its reason text, or the code alone when
    // the status line has none; the body is still returned.
    QTest::newRow("status 502") << "HTTP/1.1 502 Bad Gateway\r\n\r\n<html></html>" << "<html></html>"
                                << "989\tHTTP 502 Bad Gateway";
    // A reply both short and non-2xx is reported as incomplete, so the length check comes before
    // the status check.
    QTest::newRow("status 404 cut short: cut first") << "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nNo"
                                                     << "No" << "989\tIncomplete Reply";
    QTest::newRow("status without its text") << "HTTP/1.1 503\r\n\r\nx" << "x" << "989\tHTTP 503";
    QTest::newRow("redirect not followed") << "HTTP/1.1 301 Moved Permanently\r\nLocation: /b\r\n\r\n" << ""
                                           << "989\tHTTP 301 Moved Permanently";
    // A 2xx status with an empty body is reported as a failure too.
    QTest::newRow("2xx without a body") << "HTTP/1.1 204 No Content\r\n\r\n" << ""
                                        << "989\tHTTP 204 No Content without a body";
    // Text that does not start with an HTTP status line is taken as the whole body and is not a
    // failure.
    QTest::newRow("bare answer is all body") << "210 fine\r" << "210 fine\r" << "";
}

void TestLookupText::httpReply()
{
    QFETCH(QString, raw);
    QFETCH(QString, body);
    QFETCH(QString, failure);
    const HttpReply reply = ReadHttpReply(raw);
    QCOMPARE(reply.body, body);
    // HttpReplyFailure gives no row for a usable reply; code and text are joined with a tab to
    // match the failure column.
    const std::optional<StatusRow> row = HttpReplyFailure(reply, true);
    QCOMPARE(row ? row->code + "\t" + row->text : QString(), failure);
}

// How much of a reply to wait for before it is whole without the close.
void TestLookupText::httpReplyLength_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<int>("length"); // -2: not known yet; -1: only the close ends it
    QTest::newRow("header not ended") << "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n" << -2;
    // The length is the header up to and including its blank line, 17 + 19 + 2 = 38 characters,
    // plus Content-Length 9, giving 47.
    QTest::newRow("with a length") << "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n0|Hub" << 47;
    // With bare LFs the header is 16 + 18 + 1 = 35 characters, plus 3 gives 38.
    QTest::newRow("lax blank line") << "HTTP/1.0 200 OK\nContent-Length: 3\n\nab" << 38;
    // Without a usable Content-Length, or without an HTTP status line at all, only the closing of
    // the connection marks the end.
    QTest::newRow("no length") << "HTTP/1.0 200 OK\r\n\r\n0|Hub" << -1;
    QTest::newRow("unreadable length") << "HTTP/1.0 200 OK\r\nContent-Length: x\r\n\r\n" << -1;
    QTest::newRow("no HTTP at all") << "210 HUB answer" << -1;
    // "HTT" could still become an HTTP status line, so the length is not known yet rather than -1.
    QTest::newRow("too short to tell") << "HTT" << -2;
}

void TestLookupText::httpReplyLength()
{
    QFETCH(QString, raw);
    const std::optional<qsizetype> length = HttpReplyLength(raw);
    // A nullopt from HttpReplyLength is mapped to -2, so -1 is a value the function returns
    // itself.
    QTEST(length ? int(*length) : -2, "length");
}

void TestLookupText::markupDocument_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("document");

    const int whole = int(MarkupDocument::Whole);
    const int cut = int(MarkupDocument::Cut);
    const int none = int(MarkupDocument::None);
    // ReadMarkupDocument gives Whole once the root element's end tag is complete, Cut when an
    // element has started but the root is not closed, and None when no element starts at all.
    QTest::newRow("whole") << "<R><Stock><PA><OnHand>1333</OnHand></PA></Stock></R>" << whole;
    QTest::newRow("cut in a value") << "<R><Stock><PA><OnHand>13" << cut;
    QTest::newRow("cut after an inner end tag") << "<R><Stock><PA><OnHand>1333</OnHand></PA>" << cut;
    // An end tag missing its final > still counts as cut.
    QTest::newRow("cut inside the root's end tag") << "<R><Stock></Stock></R" << cut;
    // A declaration, comments, blanks inside the end tag and blanks or comments after the root
    // still leave the document whole.
    QTest::newRow("declaration, comment and blanks around") << "<?xml version=\"1.0\"?>\r\n<!-- x --><R a=\"1\">"
                                                               "</R >\r\n<!-- y -->\n"
                                                            << whole;
    // A self-closing root counts as a whole document.
    QTest::newRow("a lone empty root") << "<?xml version=\"1.0\"?><InventoryDetail/>" << whole;
    // CR, LF, tab and a NUL inside a value do not change the result.
    QTest::newRow("control bytes inside a value") << QString("<R><D>R\r\nE\tG") + QChar(0) + "</D></R>" << whole;
    QTest::newRow("plain text") << "Service closed" << none;
    QTest::newRow("empty") << "" << none;
    // A declaration alone has no element, so it gives None.
    QTest::newRow("only a declaration") << "<?xml version=\"1.0\"?>" << none;
}

void TestLookupText::markupDocument()
{
    QFETCH(QString, body);
    QFETCH(int, document);
    QCOMPARE(int(ReadMarkupDocument(body)), document);
}

QTEST_GUILESS_MAIN(TestLookupText)
#include "tst_lookuptext.moc"
