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
    return text.replace('{', kGivexSTX).replace('|', kGivexFS).replace('}', kGivexETX);
}
} // namespace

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

    QTest::newRow("SA activation") << "SA" << "25.00" << frame("{A|0|ZEVO|usr|pw|6035|25.00}");
    QTest::newRow("sa in lower case") << "sa" << "5" << frame("{A|0|ZEVO|usr|pw|6035|5}");
    QTest::newRow("RE without amount sends it empty") << "RE" << "" << frame("{VS|0|ZEVO|usr|pw|6035|}");
    QTest::newRow("IN balance has no password, no amount") << "IN" << "" << frame("{B|0|ZEVO|usr|6035}");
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

    QTest::newRow("success: amount, TAB, reference")
        << frame("{A|123|0|44561:ok|25.00}") << true << "210" << "25.00\t44561";
    QTest::newRow("success whatever the text") << frame("{VS|1|0|x:y|z}") << true << "210" << "z\tx";
    QTest::newRow("success without ':' keeps the field") << frame("{A|1|0|44561|25.00}") << true << "210"
                                                         << "25.00\t44561";
    QTest::newRow("balance") << frame("{B|1|0|30.00}") << true << "210" << "30.00";
    QTest::newRow("failure keeps its code") << frame("{A|1|6|Card not active|x}") << true << "6"
                                            << "Card not active";
    QTest::newRow("failure code as received") << frame("{C|1|012|Expired}") << true << "012" << "Expired";
    QTest::newRow("no ETX") << frame("{A|1|0|a:b|c") << true << "210" << "c\ta";
    QTest::newRow("not framed") << QStringLiteral("HTTP/1.0 400 Bad Request\r\n") << false << "" << "";
    QTest::newRow("no code field") << frame("{A}") << false << "" << "";
    QTest::newRow("code not a number") << frame("{A|1|OK|x}") << false << "" << "";
    QTest::newRow("empty") << QString() << false << "" << "";
}

void TestGiftCardMessages::givexReply()
{
    QFETCH(QString, reply);
    QFETCH(bool, hasRow);
    QFETCH(QString, code);
    QFETCH(QString, text);
    const auto row = DecodeGivexReply(reply);
    QCOMPARE(row.has_value(), hasRow);
    if (hasRow)
        QCOMPARE(*row, (StatusRow{code, text}));
}

void TestGiftCardMessages::storeServerSteps_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("piece");
    QTest::addColumn<int>("nextStep");
    QTest::addColumn<QString>("send");
    QTest::addColumn<QString>("row"); // "-" for no row

    QTest::newRow("greeting: log in") << 0 << "100 hello\r\n" << 1 << "0123456 secret\r\n" << "-";
    QTest::newRow("login accepted: relay the request") << 1 << "110 ok\r\n" << 2 << "SA 6035 25.00\r\n" << "-";
    QTest::newRow("login refused: show and quit") << 1 << "530 denied\r\n" << 2 << "QUIT\r\n" << "530 denied\r\n";
    QTest::newRow("110 must be the whole first word") << 1 << "1100 x\r" << 2 << "QUIT\r\n" << "1100 x\r";
    QTest::newRow("answer: shown as received, then quit") << 2 << "210 approved\r\n" << 0 << "QUIT\r\n"
                                                         << "210 approved\r\n";
    QTest::newRow("answer ending in CR only") << 2 << "211 ok\r" << 0 << "QUIT\r\n" << "211 ok\r";
    QTest::newRow("answer without a blank loses its line feed") << 2 << "OK\r\n" << 0 << "QUIT\r\n" << "OK\r";
}

void TestGiftCardMessages::storeServerSteps()
{
    QFETCH(int, step);
    QFETCH(QString, piece);
    QFETCH(int, nextStep);
    QFETCH(QString, send);
    QFETCH(QString, row);
    qint16 s = qint16(step);
    const StoreServerAction action = StoreServerStep(s, piece, "0123456", "secret", "SA 6035 25.00");
    QCOMPARE(int(s), nextStep);
    QCOMPARE(action.send, send);
    QCOMPARE(action.rowLine.value_or("-"), row);
}

void TestGiftCardMessages::symtioRequest()
{
    const QDateTime at(QDate(2024, 3, 5), QTime(7, 8, 9));
    const QString body = BuildSymtioBody("9781414318011 ACT123 19.99 ACTIVATE 1.20 90210", "0123456", "pw", at);
    QCOMPARE(body, QStringLiteral("san=0123456&password=pw&isbn=9781414318011&price=19.99&activationcode=ACT123"
                                  "&taxcharged=1.20&postalcode=90210&transactionid=20240305070809&action=activate"));
    QCOMPARE(BuildSymtioRequest("activate", "sym.example:8080", "a=1"),
             QStringLiteral("POST /activate HTTP/1.0\r\nHost: sym.example:8080\r\n"
                            "Content-type: application/x-www-form-urlencoded\r\nContent-length: 3\r\n\r\na=1\r\n"));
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
    QTest::newRow("activated in lower case") << head + "<R><ACTIVATION_STATUS>activated</ACTIVATION_STATUS></R>"
                                             << "210" << "Activated";
    QTest::newRow("deactivated") << head + "<R><ACTIVATION_STATUS>DEACTIVATED</ACTIVATION_STATUS></R>" << "210"
                                 << "Deactivated";
    QTest::newRow("other status") << head + "<R><ACTIVATION_STATUS>PENDING</ACTIVATION_STATUS></R>" << "989"
                                  << "Error";
    QTest::newRow("error description")
        << head + "<R><ERROR_DESCRIPTION>\r\n  Invalid activation code\r\n </ERROR_DESCRIPTION></R>" << "989"
        << "Invalid activation code";
    QTest::newRow("error description of nothing") << head + "<ERROR_DESCRIPTION>abcdxyz</ERROR_DESCRIPTION>"
                                                  << "989" << "";
    QTest::newRow("error description, '<' too close") << head + "<ERROR_DESCRIPTION></ERROR_DESCRIPTION>"
                                                      << "989" << "Error";
    QTest::newRow("error description at the very end") << head + "<ERROR_DESCRIPTION>" << "989" << "Error";
    QTest::newRow("neither element") << head + "<html>busy</html>" << "-1" << "SERVICE UNAVAILABLE";
    QTest::newRow("empty") << QString() << "-1" << "SERVICE UNAVAILABLE";
}

void TestGiftCardMessages::symtioReply()
{
    QFETCH(QString, reply);
    QFETCH(QString, code);
    QFETCH(QString, text);
    QCOMPARE(ReadSymtioReply(reply), (StatusRow{code, text}));
}

QTEST_GUILESS_MAIN(TestGiftCardMessages)
#include "tst_giftcardmessages.moc"
