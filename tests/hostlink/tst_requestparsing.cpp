// The request tokenizer and the activity log's card-number masking.
#include "hostlink/ActivityLog.h"
#include "model/NextToken.h"

#include <QtTest>

using namespace zq;

// Checks NextToken by draining a source string one token at a time, and
// ActivityLog::MaskCardNumbers as a static call on plain text with no log file involved.
class TestRequestParsing : public QObject {
    Q_OBJECT
private slots:
    void nextToken_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("delimiter");
        QTest::addColumn<QStringList>("tokens"); // successive results until the source is empty
        QTest::newRow("blanks") << "FT BC sales.dat" << " " << QStringList{"FT", "BC", "sales.dat"};
        // Each delimiter ends a token, so two adjacent blanks are not collapsed: an empty token is
        // returned between them.
        QTest::newRow("two blanks give an empty token") << "A  B" << " " << QStringList{"A", "", "B"};
        QTest::newRow("no delimiter") << "ST9781414318011" << " " << QStringList{"ST9781414318011"};
        // After "A" the delimiter is consumed and the source is empty, so no trailing empty token
        // follows; a leading delimiter, in contrast, yields an empty first token.
        QTest::newRow("trailing delimiter") << "A " << " " << QStringList{"A"};
        QTest::newRow("multi-character delimiter") << "a<>b<>c" << "<>" << QStringList{"a", "b", "c"};
        // Matching is exact, so 'X' does not split on "x" and "aXbxc" splits once, into "aXb" and
        // "c".
        QTest::newRow("case-sensitive") << "aXbxc" << "x" << QStringList{"aXb", "c"};
        QTest::newRow("leading delimiter") << " A" << " " << QStringList{"", "A"};
    }
    void nextToken()
    {
        QFETCH(QString, source);
        QFETCH(QString, delimiter);
        QFETCH(QStringList, tokens);
        QStringList got;
        // The loop ends only because each NextToken call removes what it returns, plus its
        // delimiter, from source.
        while (!source.isEmpty())
            got << NextToken(source, delimiter);
        QCOMPARE(got, tokens);
        // With the source already empty, a further call returns an empty string and leaves the
        // source empty.
        QCOMPARE(NextToken(source, delimiter), QString());
        QVERIFY(source.isEmpty());
    }

    void maskCardNumbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logged");
        QTest::newRow("16 digits") << "\"C1\",\"4111111111111111\",\"1225\""
                                   << "\"C1\",\"411111******1111\",\"1225\"";
        // Masking keeps the first six and last four digits and stars the rest: 13 digits give 6
        // kept, 3 starred, 4 kept.
        QTest::newRow("13 digits") << "4222222222222" << "422222***2222";
        QTest::newRow("19 digits") << "6011000990139424123" << "601100*********4123";
        QTest::newRow("12 digits") << "123456789012" << "123456**9012";
        QTest::newRow("21-digit gift card") << "SA 603628123456789012345 25.00" << "SA 603628***********2345 25.00";
        // Separators stay in place and only digits are counted: 4111-11 keeps six digits, the last
        // 1111 keeps four, and the six digits between become stars.
        QTest::newRow("dashes") << "C1 4111-1111-1111-1111 1225" << "C1 4111-11**-****-1111 1225";
        QTest::newRow("blanks, then an amount") << "SA 6036 2812 3456 7890 25.00" << "SA 6036 28** **** 7890 25.00";
        QTest::newRow("Amex groups") << "3782 822463 10005" << "3782 82**** *0005";
        QTest::newRow("groups running into the next fields")
            << "C1 4111 1111 1111 1111 111 1225 A" << "C1 4111 11** **** **** *** 1225 A";
        QTest::newRow("a field of 6 before the groups") << "C1 123456 4111 1111 1111 1111 A"
                                                         << "C1 123456 **** **** **** 1111 A";
        // Only runs of 12 to 21 digits are masked; a run of 11 or of 22 digits passes through
        // unchanged.
        QTest::newRow("11 digits kept") << "12345678901" << "12345678901";
        QTest::newRow("22 digits kept") << "1234567890123456789012" << "1234567890123456789012";
        QTest::newRow("amount and date kept") << "25.00 1225" << "25.00 1225";
    }
    void maskCardNumbers()
    {
        QFETCH(QString, text);
        QFETCH(QString, logged);
        QCOMPARE(ActivityLog::MaskCardNumbers(text), logged);
    }
};

QTEST_GUILESS_MAIN(TestRequestParsing)
#include "tst_requestparsing.moc"
