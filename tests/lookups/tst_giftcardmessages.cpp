// The gift-card and Symtio messages: Givex framing and decoding, the store gift-card server
// dialogue steps, the Symtio form, request and answer.
#include "lookups/Givex.h"
#include "lookups/StoreServerDialogue.h"
#include "lookups/Symtio.h"

#include <QTest>

using namespace zq;

namespace {
// Writes Givex frames readably: '{' STX, '|' FS, '}' ETX.
QString frame(QString text)
{
    // Maps the readable markers to the Givex control characters, so a literal '{', '|' or '}'
    // cannot appear in a test message.
    return text.replace('{', kGivexSTX).replace('|', kGivexFS).replace('}', kGivexETX);
}
} // namespace

// Exercises the gift-card and Symtio builders and decoders as plain functions: strings in, strings
// or status rows out, with no socket.
class TestGiftCardMessages : public QObject {
    Q_OBJECT
private slots:
    void givexMessage_data();
    void givexMessage();
    void givexReply_data();
    void givexReply();
    void storeServerSteps_data();
    void storeServerSteps();
    void symtioRequest();
    void symtioReply_data();
    void symtioReply();
};

void TestGiftCardMessages::givexMessage_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("amount");
    QTest::addColumn<QString>("message");

    // GivexType turns the command into the message type: SA gives A, RE gives VS, IN gives B, DE
    // gives C, in either case.
    QTest::newRow("SA activation") << "SA" << "25.00" << frame("{A|0|ZEVO|usr|pw|6035|25.00}");
    QTest::newRow("sa in lower case") << "sa" << "5" << frame("{A|0|ZEVO|usr|pw|6035|5}");
    QTest::newRow("RE without amount sends it empty") << "RE" << "" << frame("{VS|0|ZEVO|usr|pw|6035|}");
    // The balance message is the only one here without the password and amount fields.
    QTest::newRow("IN balance has no password, no amount") << "IN" << "" << frame("{B|0|ZEVO|usr|6035}");
    // An empty amount becomes 0.00 for DE but stays empty for RE.
    QTest::newRow("DE without amount sends 0.00") << "DE" << "" << frame("{C|0|ZEVO|usr|pw|6035|0.00}");
    QTest::newRow("DE with amount") << "DE" << "3.10" << frame("{C|0|ZEVO|usr|pw|6035|3.10}");
}

void TestGiftCardMessages::givexMessage()
{
    QFETCH(QString, command);
    QFETCH(QString, amount);
    QFETCH(QString, message);
    QCOMPARE(BuildGivexMessage(GivexType(command), "usr", "pw", "6035", amount), message);
}

void TestGiftCardMessages::givexReply_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("hasRow");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("moreFields");

    // On code 0 the decoder reports 210, takes the last field as the text, and keeps the part of
    // the field before ':' as an extra field: "44561:ok" yields "44561".
    QTest::newRow("success: amount, then reference") << frame("{A|123|0|44561:ok|25.00}") << true << "210" << "25.00"
                                                     << QStringList{"44561"};
    QTest::newRow("success whatever the text") << frame("{VS|1|0|x:y|z}") << true << "210" << "z" << QStringList{"x"};
    QTest::newRow("success without ':' keeps the field")
        << frame("{A|1|0|44561|25.00}") << true << "210" << "25.00" << QStringList{"44561"};
    QTest::newRow("balance") << frame("{B|1|0|30.00}") << true << "210" << "30.00" << QStringList{};
    // A non-zero code is passed on as it arrived, leading zeros included, with the next field as
    // its text.
    QTest::newRow("failure keeps its code") << frame("{A|1|6|Card not active|x}") << true << "6"
                                            << "Card not active" << QStringList{};
    QTest::newRow("failure code as received") << frame("{C|1|012|Expired}") << true << "012" << "Expired"
                                              << QStringList{};
    // The connection closed before the end marker: the amount may be cut too.
    QTest::newRow("no ETX: incomplete, never 210") << frame("{A|1|0|AUTH7:x|15.") << true << "989"
                                                   << "Incomplete Reply" << QStringList{};
    QTest::newRow("not framed, no ETX") << QStringLiteral("HTTP/1.0 400 Bad Request\r\n") << true << "989"
                                        << "Incomplete Reply" << QStringList{};
    QTest::newRow("empty") << QString() << true << "989" << "Incomplete Reply" << QStringList{};
    // An ETX with no usable frame, whether no STX, no code field or a non-numeric code, yields no
    // row at all, unlike the missing-ETX cases.
    QTest::newRow("not framed") << QStringLiteral("400 Bad\x03") << false << "" << "" << QStringList{};
    QTest::newRow("no code field") << frame("{A}") << false << "" << "" << QStringList{};
    QTest::newRow("code not a number") << frame("{A|1|OK|x}") << false << "" << "" << QStringList{};
}

void TestGiftCardMessages::givexReply()
{
    QFETCH(QString, reply);
    QFETCH(bool, hasRow);
    QFETCH(QString, code);
    QFETCH(QString, text);
    QFETCH(QStringList, moreFields);
    const auto row = DecodeGivexReply(reply);
    QCOMPARE(row.has_value(), hasRow);
    if (hasRow)
        QCOMPARE(*row, (StatusRow{code, text, moreFields}));
}

void TestGiftCardMessages::storeServerSteps_data()
{
    QTest::addColumn<QStringList>("pieces"); // what arrives, in order
    QTest::addColumn<QString>("sent");       // all the dialogue wrote to the server
    QTest::addColumn<QStringList>("row");    // code and text; empty: no result yet

    // After the greeting the dialogue sends the login and password, after a 110 it sends the
    // request, and after a result line it sends QUIT.
    const QString login = "0123456 secret\r\n";
    const QString request = "SA 6035 25.00\r\n";
    QTest::newRow("greeting only: log in") << QStringList{"100 hello\r\n"} << login << QStringList{};
    QTest::newRow("accepted: relay the request, then the answer")
        << QStringList{"100 hello\r\n", "110 ok\r\n", "210 approved 25.00\r\n"} << login + request + "QUIT\r\n"
        << QStringList{"210", "approved 25.00"};
    // CR, LF or CR LF each end a line, and a CR ending one piece followed by an LF starting the
    // next counts as one line end.
    QTest::newRow("lines ending in CR alone") << QStringList{"100 hello\r", "110 ok\r", "211 ok\r"}
                                              << login + request + "QUIT\r\n" << QStringList{"211", "ok"};
    QTest::newRow("lines ending in LF alone") << QStringList{"100 hello\n110 ok\n211 ok\n"}
                                              << login + request + "QUIT\r\n" << QStringList{"211", "ok"};
    QTest::newRow("CR and LF in separate pieces are one line end")
        << QStringList{"100 hello\r", "\n110 ok\r", "\n", "210 x\r", "\n"} << login + request + "QUIT\r\n"
        << QStringList{"210", "x"};
    // No line is acted on before its end arrives, so a split greeting triggers one login; with no
    // result yet, no QUIT is sent.
    QTest::newRow("greeting in two pieces: one login")
        << QStringList{"100 WEL", "COME\r", "110 ok\r\n"} << login + request << QStringList{};
    QTest::newRow("answer in two pieces is read whole")
        << QStringList{"100 hi\r\n110 ok\r\n", "200 APPRO", "VED 25.00\r"} << login + request + "QUIT\r\n"
        << QStringList{"200", "APPROVED 25.00"};
    QTest::newRow("empty lines are no step") << QStringList{"\r\n100 hi\r\n\r\n\n110 ok\r\n\r\n210 y\r\n"}
                                             << login + request + "QUIT\r\n" << QStringList{"210", "y"};
    // Any reply to the login whose first word is not exactly 110 becomes the result, and the
    // request is never sent.
    QTest::newRow("login refused: its line is the result")
        << QStringList{"100 hi\r\n", "530 denied\r\n"} << login + "QUIT\r\n" << QStringList{"530", "denied"};
    QTest::newRow("110 must be the whole first word")
        << QStringList{"100 hi\r\n", "1100 x\r"} << login + "QUIT\r\n" << QStringList{"1100", "x"};
    // A result line splits at its first blank into code and text; with no blank the whole line is
    // the code and the text is empty.
    QTest::newRow("answer without a blank is all code") << QStringList{"100 hi\r\n110 ok\r\nOK\r\n"}
                                                        << login + request + "QUIT\r\n" << QStringList{"OK", ""};
    // Once a result is found, the rest of that piece and every later piece are ignored, so an
    // extra line cannot become a second result.
    QTest::newRow("after the result nothing is read")
        << QStringList{"100 hi\r\n110 ok\r\n210 approved\r\n999\tINJECTED LINE\r\n", "100 again\r\n"}
        << login + request + "QUIT\r\n" << QStringList{"210", "approved"};
    QTest::newRow("a line without its end is no answer")
        << QStringList{"100 hi\r\n110 ok\r\n210 appro"} << login + request << QStringList{};
}

void TestGiftCardMessages::storeServerSteps()
{
    QFETCH(QStringList, pieces);
    QFETCH(QString, sent);
    QFETCH(QStringList, row);
    StoreServerDialogue dialogue("0123456", "secret", "SA 6035 25.00");
    QString wrote;
    std::optional<StatusRow> result;
    // The send text of every step is joined in order, and the test fails if a step reports a row
    // after one already has.
    for (const QString& piece : pieces) {
        const StoreServerDialogue::Step step = dialogue.receive(piece);
        wrote += step.send;
        if (step.row) {
            QVERIFY2(!result, "a second result");
            result = step.row;
        }
    }
    QCOMPARE(wrote, sent);
    // finished() must be true exactly when a result row is expected.
    QCOMPARE(dialogue.finished(), !row.isEmpty());
    if (row.isEmpty())
        QVERIFY(!result);
    else
        QCOMPARE(result, (StatusRow{row.at(0), row.at(1), {}}));
}

void TestGiftCardMessages::symtioRequest()
{
    // A fixed timestamp makes the transactionid in the body predictable.
    const QString at = "20240305070809";
    // The request's fields are, in order, ISBN, activation code, price, action, tax and postal
    // code; the body names them in its own order with the action in lower case.
    const QString body = BuildSymtioBody("9781414318011 ACT123 19.99 ACTIVATE 1.20 90210", "0123456", "pw", at);
    QCOMPARE(body, QStringLiteral("san=0123456&password=pw&isbn=9781414318011&price=19.99&activationcode=ACT123"
                                  "&taxcharged=1.20&postalcode=90210&transactionid=20240305070809&action=activate"));
    // Content-length is 3 because it counts only "a=1", not the CR LF written after the body.
    QCOMPARE(BuildSymtioRequest("activate", "sym.example:8080", "a=1"),
             QStringLiteral("POST /activate HTTP/1.0\r\nHost: sym.example:8080\r\n"
                            "Content-type: application/x-www-form-urlencoded\r\nContent-length: 3\r\n\r\na=1\r\n"));
    // Missing request fields still appear as keys with empty values.
    QCOMPARE(BuildSymtioBody("978", "", "", at),
             QStringLiteral("san=&password=&isbn=978&price=&activationcode=&taxcharged=&postalcode="
                            "&transactionid=20240305070809&action="));
}

void TestGiftCardMessages::symtioReply_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("text");

    const QString head = "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n";
    QTest::newRow("activated") << head + "<R><ACTIVATION_STATUS>Activated</ACTIVATION_STATUS></R>" << "210"
                               << "Activated";
    // The activation status is matched in any case and reported in one spelling, "Activated" or
    // "Deactivated".
    QTest::newRow("activated in lower case") << head + "<R><ACTIVATION_STATUS>activated</ACTIVATION_STATUS></R>"
                                             << "210" << "Activated";
    QTest::newRow("deactivated") << head + "<R><ACTIVATION_STATUS>DEACTIVATED</ACTIVATION_STATUS></R>" << "210"
                                 << "Deactivated";
    // Any other status gives 989 with the text Error.
    QTest::newRow("other status") << head + "<R><ACTIVATION_STATUS>PENDING</ACTIVATION_STATUS></R>" << "989"
                                  << "Error";
    // The description is returned without its surrounding line breaks and blanks.
    QTest::newRow("error description")
        << head + "<R><ERROR_DESCRIPTION>\r\n  Invalid activation code\r\n </ERROR_DESCRIPTION></R>" << "989"
        << "Invalid activation code";
    QTest::newRow("error description of nothing") << head + "<ERROR_DESCRIPTION>abcdxyz</ERROR_DESCRIPTION>"
                                                  << "989" << "";
    // When the element's content cannot be read, the text falls back to Error.
    QTest::newRow("error description, '<' too close") << head + "<ERROR_DESCRIPTION></ERROR_DESCRIPTION>"
                                                      << "989" << "Error";
    QTest::newRow("error description at the very end") << head + "<ERROR_DESCRIPTION>" << "989" << "Error";
    // A reply with neither element, or an empty reply, gives -1 SERVICE UNAVAILABLE.
    QTest::newRow("neither element") << head + "<html>busy</html>" << "-1" << "SERVICE UNAVAILABLE";
    QTest::newRow("empty") << QString() << "-1" << "SERVICE UNAVAILABLE";
}

void TestGiftCardMessages::symtioReply()
{
    QFETCH(QString, reply);
    QFETCH(QString, code);
    QFETCH(QString, text);
    // Every Symtio outcome here is a status row with no extra fields.
    QCOMPARE(ReadSymtioReply(reply), (StatusRow{code, text, {}}));
}

QTEST_GUILESS_MAIN(TestGiftCardMessages)
#include "tst_giftcardmessages.moc"
