// The REGEDIT4 hive text: value lines of every kind, faults, names without case, and the
// exact bytes written back.
#include "platform/posix/HiveFile.h"

#include <QTest>

using namespace zq;

namespace {
// Every value-line row is placed under this one key, which valueLine then looks up by its full
// path.
const QByteArray kKeyLine = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\T]\r\n";

QByteArray withValueLine(const QByteArray& line)
{
    return "REGEDIT4\r\n\r\n" + kKeyLine + line + "\r\n\r\n";
}
} // namespace

class TestHiveFile : public QObject {
    Q_OBJECT
private slots:
    void valueLine_data();
    void valueLine();
    void badFile_data();
    void badFile();
    void namesIgnoreCase();
    void roundTripIsByteExact();
    void awkwardStringsUseHexForm();
    void lfLineEndsAndImpliedParents();
};

// Each row gives a single value line and the name, type number and raw bytes expected from it.
// Quoted strings are type 1 and store a terminating NUL, so "12345" becomes 6 bytes. dword digits
// are stored little-endian, so 00004b00 becomes 00 4b 00 00. hex(n) reads n as hex digits, so
// hex(b) is type 11, and plain hex: is type 3. "@" is the default value with an empty name.
void TestHiveFile::valueLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("name");
    QTest::addColumn<uint>("type");
    QTest::addColumn<QByteArray>("data");

    QTest::newRow("plain string") << QByteArray(R"("SAN"="12345")") << "SAN" << 1u << QByteArray("12345\0", 6);
    QTest::newRow("escaped backslash and quote")
        << QByteArray(R"("P"="a\\b\"c")") << "P" << 1u << QByteArray("a\\b\"c\0", 6);
    // Inside a string a backslash escapes only a backslash or a quote. Before any other character
    // it is kept, so "C:\dir" stores C:\dir.
    QTest::newRow("lone backslash kept") << QByteArray(R"("P"="C:\dir")") << "P" << 1u << QByteArray("C:\\dir\0", 7);
    QTest::newRow("escaped quote in name") << QByteArray(R"("a\"b"="x")") << "a\"b" << 1u << QByteArray("x\0", 2);
    QTest::newRow("empty string") << QByteArray(R"("E"="")") << "E" << 1u << QByteArray("\0", 1);
    QTest::newRow("latin-1 text") << QByteArray("\"N\"=\"caf\xe9\"") << "N" << 1u << QByteArray("caf\xe9\0", 5);
    QTest::newRow("blanks around =") << QByteArray(R"("A" = "b")") << "A" << 1u << QByteArray("b\0", 2);
    QTest::newRow("default value") << QByteArray(R"(@="d")") << "" << 1u << QByteArray("d\0", 2);
    QTest::newRow("dword") << QByteArray(R"("BAUD"=dword:00004b00)") << "BAUD" << 4u << QByteArray("\x00\x4b\x00\x00", 4);
    QTest::newRow("dword upper case") << QByteArray(R"("N"=DWORD:FFFFFFFE)") << "N" << 4u << QByteArray("\xfe\xff\xff\xff", 4);
    QTest::newRow("one-NUL empty setting") << QByteArray(R"("SAN"=hex(1):00,00)") << "SAN" << 1u << QByteArray("\0\0", 2);
    QTest::newRow("expandable string") << QByteArray(R"("X"=hex(2):41,00)") << "X" << 2u << QByteArray("A\0", 2);
    QTest::newRow("string list") << QByteArray(R"("M"=hex(7):61,00,62,00,00)") << "M" << 7u << QByteArray("a\0b\0\0", 5);
    QTest::newRow("type in hex digits") << QByteArray(R"("Q"=hex(b):01,00,00,00,00,00,00,00)") << "Q" << 11u
                                        << QByteArray("\x01\0\0\0\0\0\0\0", 8);
    QTest::newRow("binary") << QByteArray(R"("B"=hex:01,ff,7F)") << "B" << 3u << QByteArray("\x01\xff\x7f", 3);
    QTest::newRow("binary empty") << QByteArray(R"("B"=hex:)") << "B" << 3u << QByteArray();
    // A trailing backslash on a hex line continues the byte list on the next line, and the next
    // line's leading blanks are skipped.
    QTest::newRow("hex continued on next line")
        << QByteArray("\"B\"=hex:01,02,\\\r\n  03,04") << "B" << 3u << QByteArray("\x01\x02\x03\x04", 4);
    // A comment ending in a backslash is not a continuation, so the value line after it is still
    // parsed on its own.
    QTest::newRow("comment ending in a backslash")
        << QByteArray("; old path was c:\\\r\n\"AT_LOGIN\"=\"keepme\"") << "AT_LOGIN" << 1u << QByteArray("keepme\0", 7);
}

void TestHiveFile::valueLine()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, name);
    QFETCH(uint, type);
    QFETCH(QByteArray, data);

    QString error;
    auto hive = HiveFile::parse(withValueLine(line), &error);
    QVERIFY2(hive, qPrintable(error));
    HiveKey* key = hive->findKey(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\T"));
    QVERIFY(key);
    QCOMPARE(key->values.size(), std::size_t(1));
    const HiveValue& v = key->values.front();
    QCOMPARE(v.name, name);
    QCOMPARE(v.type, quint32(type));
    QCOMPARE(v.data, data);
}

// Every bad file must fail to parse, with an error starting with "line N:" and lines counted from
// 1. The file must start with the REGEDIT4 header. Key deletion "[-", value deletion "=-", dwords
// over eight digits, hex bytes over two digits and non-hex type digits are all rejected.
void TestHiveFile::badFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("where");

    QTest::newRow("no header") << QByteArray("[HKEY_LOCAL_MACHINE\\A]\r\n") << "line 1";
    QTest::newRow("wrong header") << QByteArray("Windows Registry Editor Version 5.00\r\n") << "line 1";
    QTest::newRow("value before any key") << QByteArray("REGEDIT4\r\n\r\n\"A\"=\"b\"\r\n") << "line 3";
    QTest::newRow("unclosed key line") << QByteArray("REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A\r\n") << "line 2";
    QTest::newRow("key deletion") << QByteArray("REGEDIT4\r\n[-HKEY_LOCAL_MACHINE\\A]\r\n") << "line 2";
    QTest::newRow("unterminated string") << withValueLine(R"("A"="b)") << "line 4";
    QTest::newRow("unterminated name") << withValueLine(R"("A=1)") << "line 4";
    QTest::newRow("text after string") << withValueLine(R"("A"="b" x)") << "line 4";
    QTest::newRow("value deletion") << withValueLine(R"("A"=-)") << "line 4";
    QTest::newRow("bad dword digits") << withValueLine(R"("A"=dword:xyz)") << "line 4";
    QTest::newRow("dword too long") << withValueLine(R"("A"=dword:123456789)") << "line 4";
    QTest::newRow("bad hex byte") << withValueLine(R"("A"=hex:01,1g)") << "line 4";
    QTest::newRow("hex byte too long") << withValueLine(R"("A"=hex:123)") << "line 4";
    QTest::newRow("bad hex type") << withValueLine(R"("A"=hex(zz):00)") << "line 4";
    QTest::newRow("no equals sign") << withValueLine(R"("A" "b")") << "line 4";
}

void TestHiveFile::badFile()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, where);
    QString error;
    QVERIFY(!HiveFile::parse(text, &error));
    QVERIFY2(error.startsWith(where + QLatin1Char(':')), qPrintable(error));
}

// Key and value lookups ignore case, and a trailing backslash on the key path is accepted.
// setValue on "SAN" replaces the existing "san" in place and keeps its stored spelling. serialize
// also writes a block for the implied parent Software, and addKey with another spelling returns
// the same key object.
void TestHiveFile::namesIgnoreCase()
{
    QString error;
    auto hive = HiveFile::parse("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Zevo]\r\n\"san\"=\"1\"\r\n", &error);
    QVERIFY(hive);
    HiveKey* key = hive->findKey(QStringLiteral("hkey_local_machine\\SOFTWARE\\ZEVO\\"));
    QVERIFY(key);
    QVERIFY(HiveFile::findValue(*key, QStringLiteral("SAN")));
    HiveFile::setValue(*key, QStringLiteral("SAN"), 1, QByteArray("2\0", 2));
    QCOMPARE(key->values.size(), std::size_t(1));
    QCOMPARE(hive->serialize(), QByteArray("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software]\r\n\r\n"
                                           "[HKEY_LOCAL_MACHINE\\Software\\Zevo]\r\n\"san\"=\"2\"\r\n\r\n"));
    QCOMPARE(&hive->addKey(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEVO")), key);
}

// Parsing and serializing must reproduce the input byte for byte. This covers escaped strings,
// each hex form, dword, an empty hex(0), a default value and a key under another root.
void TestHiveFile::roundTripIsByteExact()
{
    const QByteArray text = "REGEDIT4\r\n\r\n"
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n\r\n"
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEVO]\r\n"
                            "@=\"top\"\r\n\r\n"
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEVO\\ZEVOQLN]\r\n"
                            "\"SYM_DFA\"=\"ftp.bookscan.example\"\r\n"
                            "\"PATH\"=\"C:\\\\in\\\\\\\"x\\\"\"\r\n"
                            "\"SAN\"=hex(1):00,00\r\n"
                            "\"BAUD\"=dword:00004b00\r\n"
                            "\"EXP\"=hex(2):25,54,45,4d,50,25,00\r\n"
                            "\"LIST\"=hex(7):61,00,00\r\n"
                            "\"BIN\"=hex:de,ad,be,ef\r\n"
                            "\"NONE\"=hex(0):\r\n\r\n"
                            "[HKEY_CURRENT_USER\\Other]\r\n"
                            "\"Kept\"=\"yes\"\r\n\r\n";
    QString error;
    auto hive = HiveFile::parse(text, &error);
    QVERIFY2(hive, qPrintable(error));
    QCOMPARE(hive->serialize(), text);
}

// String data containing CR/LF or lacking its NUL, and dword data that is not 4 bytes long, are
// written as hex(n) so they read back unchanged. Parsing that text and serializing it again yields
// the same bytes.
void TestHiveFile::awkwardStringsUseHexForm()
{
    HiveFile hive;
    HiveKey& key = hive.addKey(QStringLiteral("HKEY_LOCAL_MACHINE\\K"));
    HiveFile::setValue(key, QStringLiteral("CRLF"), 1, QByteArray("a\r\nb\0", 5));
    HiveFile::setValue(key, QStringLiteral("NOTERM"), 1, QByteArray("ab"));
    HiveFile::setValue(key, QStringLiteral("SHORTDW"), 4, QByteArray("\x01\x02", 2));
    const QByteArray text = hive.serialize();
    QCOMPARE(text, QByteArray("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n"
                              "\"CRLF\"=hex(1):61,0d,0a,62,00\r\n"
                              "\"NOTERM\"=hex(1):61,62\r\n"
                              "\"SHORTDW\"=hex(4):01,02\r\n\r\n"));
    QString error;
    auto again = HiveFile::parse(text, &error);
    QVERIFY(again);
    QCOMPARE(again->serialize(), text);
}

// The parser accepts LF line ends and comment lines. Every parent of a key exists implicitly and
// is matched without case. Names match whole components, so "A\BC" does not match "A\B\C".
void TestHiveFile::lfLineEndsAndImpliedParents()
{
    QString error;
    auto hive = HiveFile::parse("REGEDIT4\n; a comment\n[HKEY_LOCAL_MACHINE\\A\\B\\C]\n\"V\"=\"1\"\n", &error);
    QVERIFY2(hive, qPrintable(error));
    QVERIFY(hive->keyExists(QStringLiteral("HKEY_LOCAL_MACHINE\\a\\b")));
    QVERIFY(hive->keyExists(QStringLiteral("HKEY_LOCAL_MACHINE")));
    QVERIFY(!hive->keyExists(QStringLiteral("HKEY_LOCAL_MACHINE\\A\\BC")));
    // Written back the way regedit exports: CRLF, and a block for every parent.
    QCOMPARE(hive->serialize(), QByteArray("REGEDIT4\r\n\r\n"
                                           "[HKEY_LOCAL_MACHINE\\A]\r\n\r\n"
                                           "[HKEY_LOCAL_MACHINE\\A\\B]\r\n\r\n"
                                           "[HKEY_LOCAL_MACHINE\\A\\B\\C]\r\n\"V\"=\"1\"\r\n\r\n"));
}

QTEST_GUILESS_MAIN(TestHiveFile)
#include "tst_hivefile.moc"
