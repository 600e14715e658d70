// The registry over the hive file: typed reads and writes and their outcomes, the bytes on
// disk, hand edits, a hive that may not be written, failed writes, an unreadable hive, owner
// and mode kept by a rewrite, and sets of changes made at once.
#include "platform/MachineRoot.h"
#include "platform/Registry.h"
#include "support/StderrCapture.h"

#include "support/FileSizeLimit.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace zq;
using zq::test::readFile;

// Registers RegistryStatus as a Qt meta-type, so data rows can carry it in addColumn and QFETCH,
// and QCOMPARE can print it.
Q_DECLARE_METATYPE(zq::RegistryStatus)

namespace {

// The key most tests use. Its parents are not created beforehand; createKey makes them, as the
// expected file in createWritesRegedit4File shows.
const QString kKey = QStringLiteral("SOFTWARE\\ZEVO\\ZEVOQLN");
// A hive holding only the header and this key's section, with no blank line after the section
// line, so a value line appended to it belongs to the key.
const QByteArray kBlock = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEVO\\ZEVOQLN]\r\n";

// Replaces the whole file past the registry, the way an edit by hand would. A QVERIFY failure here
// only returns from this helper, so the calling test goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

// Each slot gets a new empty directory from init(), so no test sees a hive left by another test or
// by another data row.
class TestRegistryHive : public QObject {
    Q_OBJECT
private slots:
    void init();
    void createWritesRegedit4File();
    void rewriteKeepsOwnerGroupAndMode();
    void typedReads_data();
    void typedReads();
    void outcomes();
    void namesIgnoreCaseAndHandEditsAreSeen();
    void otherTypesKeptAsTheyAre();
    void readOnlyHiveDeniesWritesAndKeepsFile();
    void failedWriteLeavesOldFile();
    void unreadableHiveIsNeverWritten_data();
    void unreadableHiveIsNeverWritten();
    void changesAreAllOrNone();
    void textTheHiveCannotHoldIsRefused();

private:
    // Reassigning this in init() deletes the previous QTemporaryDir, which removes its directory
    // with everything in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Registry> m_reg;
    // The single file the registry reads and writes. The directory listings below expect it to be
    // the only file there, named system.reg.
    QString m_hive;
};

// QTest calls this before every test function and before every data row, so each row of typedReads
// starts from a new registry with no hive on disk.
void TestRegistryHive::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    const MachineRoot root(m_dir->path());
    m_reg = Registry::open(root);
    m_hive = root.hivePath();
}

void TestRegistryHive::createWritesRegedit4File()
{
    // The three parent levels become three sections, each ended by a blank line. The shorter paths
    // come first, as the expected bytes below show.
    QCOMPARE(m_reg->createKey(kKey), RegistryStatus::Ok);
    QCOMPARE(m_reg->writeString(kKey, QStringLiteral("SYM_DFA"), QStringLiteral("ftp.x.example")), RegistryStatus::Ok);
    // In the quoted form, every backslash and every double quote of the value gets a backslash
    // before it: C:\in\"q" is written as C:\\in\\\"q\".
    QCOMPARE(m_reg->writeString(kKey, QStringLiteral("PATH"), QStringLiteral("C:\\in\\\"q\"")), RegistryStatus::Ok);
    // A value made of one NUL character cannot be written in quoted form, so it is stored as
    // hex(1) bytes 00,00. typedReads reads that form back as an empty string.
    QCOMPARE(m_reg->writeString(kKey, QStringLiteral("SAN"), QString(QChar(0))), RegistryStatus::Ok);

    // Exact bytes: the REGEDIT4 line, CRLF line ends and a blank line after every section,
    // including the last one.
    QCOMPARE(readFile(m_hive), QByteArray("REGEDIT4\r\n\r\n"
                                          "[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n\r\n"
                                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEVO]\r\n\r\n"
                                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEVO\\ZEVOQLN]\r\n"
                                          "\"SYM_DFA\"=\"ftp.x.example\"\r\n"
                                          "\"PATH\"=\"C:\\\\in\\\\\\\"q\\\"\"\r\n"
                                          "\"SAN\"=hex(1):00,00\r\n\r\n"));
    // No temporary or backup file remains next to the hive after the writes.
    QVERIFY(QDir(m_dir->path()).entryList(QDir::Files) == QStringList{QStringLiteral("system.reg")});
}

// The hive holds passwords: created for its owner only, and a group or world bit an older
// version left is dropped at the next write.
// A new hive is for its owner only; a rewrite keeps the owner, group and mode of the file it
// replaces (as root, a hive of another user stays that user's).
void TestRegistryHive::rewriteKeepsOwnerGroupAndMode()
{
    // When the test process owns the file, QFile::permissions reports the User bits together with
    // the Owner bits, so a file only its owner can read and write shows all four.
    constexpr QFileDevice::Permissions ownerRw = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ReadUser | QFileDevice::WriteUser;
    QCOMPARE(m_reg->createKey(kKey), RegistryStatus::Ok);
    QCOMPARE(m_reg->writeString(kKey, QStringLiteral("A"), QStringLiteral("1")), RegistryStatus::Ok);
    // The first write creates the hive for its owner only.
    QCOMPARE(QFile::permissions(m_hive), ownerRw);
    // A group read bit set by hand, so the next check can see whether the rewrite keeps it.
    QVERIFY(QFile::setPermissions(m_hive, ownerRw | QFileDevice::ReadGroup));
    const QByteArray path = QFile::encodeName(m_hive);
    // Only root can give the file to another user. Otherwise the check below is simply that the
    // owner stays the test process's own uid and gid.
    const bool root = ::geteuid() == 0;
    if (root)
        QCOMPARE(::chown(path.constData(), 65534, 65534), 0);
    QCOMPARE(m_reg->writeString(kKey, QStringLiteral("A"), QStringLiteral("2")), RegistryStatus::Ok);
    // The rewrite kept the group bit instead of resetting the file to owner-only.
    QCOMPARE(QFile::permissions(m_hive), ownerRw | QFileDevice::ReadGroup);
    struct stat st {};
    QCOMPARE(::stat(path.constData(), &st), 0);
    QCOMPARE(st.st_uid, root ? uid_t(65534) : ::geteuid());
    QCOMPARE(st.st_gid, root ? gid_t(65534) : ::getegid());
}

// Each stored form read as a string and as a DWORD.
void TestRegistryHive::typedReads_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<RegistryStatus>("stringStatus");
    QTest::addColumn<QString>("text");
    QTest::addColumn<RegistryStatus>("dwordStatus");
    QTest::addColumn<quint32>("number");
    const auto Ok = RegistryStatus::Ok;
    const auto WrongType = RegistryStatus::WrongType;
    const auto Missing = RegistryStatus::ValueMissing;
    // Each row stores one value line, then reads it with readString (stringStatus, text) and with
    // readDword (dwordStatus, number). Whichever read does not match the type gets WrongType and a
    // default value: an empty string or 0.
    QTest::newRow("string") << QByteArray("\"abc\"") << Ok << "abc" << WrongType << 0u;
    // The hex(1) rows show how stored bytes become text. A lone 00,00 and an empty list both read
    // as "". Bytes without a terminator are still read. Reading stops at the first NUL, so
    // 41,00,42,00 gives only "A".
    QTest::newRow("one-NUL empty value") << QByteArray("hex(1):00,00") << Ok << "" << WrongType << 0u;
    QTest::newRow("empty string from another tool") << QByteArray("hex(1):") << Ok << "" << WrongType << 0u;
    QTest::newRow("string without terminator") << QByteArray("hex(1):41,42") << Ok << "AB" << WrongType << 0u;
    QTest::newRow("text after a NUL") << QByteArray("hex(1):41,00,42,00") << Ok << "A" << WrongType << 0u;
    // The eight hex digits are the number itself: 00004b00 reads as 0x4b00, and ffffffff reads as
    // the largest quint32.
    QTest::newRow("dword") << QByteArray("dword:00004b00") << WrongType << "" << Ok << 0x4b00u;
    QTest::newRow("all-ones dword") << QByteArray("dword:ffffffff") << WrongType << "" << Ok << 0xffffffffu;
    // hex(2) and plain hex values are neither a string nor a DWORD, so both reads give WrongType.
    QTest::newRow("expandable string") << QByteArray("hex(2):41,00") << WrongType << "" << WrongType << 0u;
    QTest::newRow("raw bytes") << QByteArray("hex:01,02") << WrongType << "" << WrongType << 0u;
    // An empty stored value means no value line is written: the key exists and the value is
    // missing.
    QTest::newRow("missing") << QByteArray() << Missing << "" << Missing << 0u;
}

void TestRegistryHive::typedReads()
{
    QFETCH(QByteArray, stored);
    QFETCH(RegistryStatus, stringStatus);
    QFETCH(QString, text);
    QFETCH(RegistryStatus, dwordStatus);
    QFETCH(quint32, number);
    // For the missing row, the file is kBlock alone. For every other row, the line "V"=<stored>
    // with a CRLF is appended.
    writeFile(m_hive, kBlock + (stored.isEmpty() ? QByteArray() : "\"V\"=" + stored + "\r\n"));
    const RegistryRead<QString> asString = m_reg->readString(kKey, QStringLiteral("V"));
    QCOMPARE(asString.status, stringStatus);
    QCOMPARE(asString.value, text);
    const RegistryRead<quint32> asDword = m_reg->readDword(kKey, QStringLiteral("V"));
    QCOMPARE(asDword.status, dwordStatus);
    QCOMPARE(asDword.value, number);
}

void TestRegistryHive::outcomes()
{
    // There is no hive file yet. Both reads and a write report KeyMissing, and writeString does
    // not create the key.
    QCOMPARE(m_reg->readString(kKey, QStringLiteral("X")).status, RegistryStatus::KeyMissing);
    QCOMPARE(m_reg->readDword(kKey, QStringLiteral("X")).status, RegistryStatus::KeyMissing);
    QCOMPARE(m_reg->writeString(kKey, QStringLiteral("X"), QStringLiteral("1")), RegistryStatus::KeyMissing);
    QVERIFY(!QFile::exists(m_hive)); // reading never writes, nor does a refused write

    QCOMPARE(m_reg->createKey(kKey), RegistryStatus::Ok);
    // Calling createKey again on an existing key gives Ok, not an error.
    QCOMPARE(m_reg->createKey(kKey), RegistryStatus::Ok); // an existing key is fine
    QCOMPARE(m_reg->readString(kKey, QStringLiteral("MISSING")).status, RegistryStatus::ValueMissing);
    QCOMPARE(m_reg->readString(QStringLiteral("SOFTWARE\\ZEVO"), QStringLiteral("X")).status,
             RegistryStatus::ValueMissing); // a parent created with the key

    // After the file is cut back to its header line, the key is gone. The refused write below
    // leaves these bytes exactly as they are.
    writeFile(m_hive, "REGEDIT4\r\n"); // the key is deleted by hand
    QCOMPARE(m_reg->readString(kKey, QStringLiteral("X")).status, RegistryStatus::KeyMissing);
    QCOMPARE(m_reg->writeString(kKey, QStringLiteral("X"), QStringLiteral("1")), RegistryStatus::KeyMissing);
    QCOMPARE(readFile(m_hive), QByteArray("REGEDIT4\r\n"));
}

void TestRegistryHive::namesIgnoreCaseAndHandEditsAreSeen()
{
    // Key names match regardless of case, so writes to kKey in upper case land in this mixed-case
    // key.
    QCOMPARE(m_reg->createKey(QStringLiteral("Software\\Zevo\\ZevoQln")), RegistryStatus::Ok);
    QCOMPARE(m_reg->writeString(kKey, QStringLiteral("San"), QStringLiteral("1")), RegistryStatus::Ok);
    // The name "SAN" matches the existing value "San". Its value is replaced, and the line keeps
    // the first spelling, as the contains check below shows.
    QCOMPARE(m_reg->writeString(kKey, QStringLiteral("SAN"), QStringLiteral("2")), RegistryStatus::Ok);

    const RegistryRead<QString> read
        = m_reg->readString(QStringLiteral("software\\zevo\\zevoqln"), QStringLiteral("san"));
    QCOMPARE(read.status, RegistryStatus::Ok);
    QCOMPARE(read.value, QStringLiteral("2"));
    QVERIFY(readFile(m_hive).contains("\"San\"=\"2\"\r\n"));

    // An edit made to the file while the bridge runs is what the next read sees.
    QByteArray text = readFile(m_hive);
    // The file is changed past the registry. The read after it returns 77, so reads take the file
    // as it is now, not what the registry last wrote.
    text.replace("\"San\"=\"2\"", "\"San\"=\"77\"");
    writeFile(m_hive, text);
    QCOMPARE(m_reg->readString(kKey, QStringLiteral("SAN")).value, QStringLiteral("77"));
}

void TestRegistryHive::otherTypesKeptAsTheyAre()
{
    // Lines of types this test never writes. After the rewrite they must still appear byte for
    // byte, in this order, with the new value directly after them.
    const QByteArray others = "\"EXP\"=hex(2):25,54,25,00\r\n"
                              "\"LIST\"=hex(7):61,00,00\r\n"
                              "\"BIN\"=hex:01,02\r\n"
                              "\"NUM\"=dword:00000007\r\n";
    // A second section under another root follows after a blank line, and it must come through the
    // rewrite unchanged.
    writeFile(m_hive, kBlock + others + "\r\n[HKEY_CURRENT_USER\\Elsewhere]\r\n\"K\"=\"v\"\r\n\r\n");
    QCOMPARE(m_reg->createKey(kKey), RegistryStatus::Ok);
    QCOMPARE(m_reg->writeString(kKey, QStringLiteral("NEW"), QStringLiteral("n")), RegistryStatus::Ok);

    const QByteArray text = readFile(m_hive);
    QVERIFY2(text.contains(others + "\"NEW\"=\"n\"\r\n"), text.constData());
    QVERIFY(text.contains("[HKEY_CURRENT_USER\\Elsewhere]\r\n\"K\"=\"v\"\r\n"));
    // A hex(7) value read as a string is WrongType, not text.
    QCOMPARE(m_reg->readString(kKey, QStringLiteral("LIST")).status, RegistryStatus::WrongType);
}

void TestRegistryHive::readOnlyHiveDeniesWritesAndKeepsFile()
{
    const QByteArray before = kBlock + "\"SAN\"=\"42\"\r\n\r\n";
    writeFile(m_hive, before);
    // Read-only for everyone, the owner included, so any write that needs to rewrite the file is
    // Refused.
    QVERIFY(QFile::setPermissions(m_hive, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));

    // The key already exists, so there is nothing to write and the result is Ok even though the
    // file cannot be written.
    QCOMPARE(m_reg->createKey(kKey), RegistryStatus::Ok); // it exists: nothing to write
    QCOMPARE(m_reg->createKey(QStringLiteral("SOFTWARE\\New")), RegistryStatus::Refused);
    QCOMPARE(m_reg->writeString(kKey, QStringLiteral("SAN"), QStringLiteral("1")), RegistryStatus::Refused);
    QCOMPARE(m_reg->writeString(kKey, QStringLiteral("NEW"), QStringLiteral("1")), RegistryStatus::Refused);
    const RegistryRead<QString> read = m_reg->readString(kKey, QStringLiteral("SAN"));
    QCOMPARE(read.status, RegistryStatus::Ok);
    QCOMPARE(read.value, QStringLiteral("42"));
    // Four refusals later, the file still holds exactly what was written before.
    QCOMPARE(readFile(m_hive), before);
}

void TestRegistryHive::failedWriteLeavesOldFile()
{
    QCOMPARE(m_reg->createKey(kKey), RegistryStatus::Ok);
    QCOMPARE(m_reg->writeString(kKey, QStringLiteral("SAN"), QStringLiteral("1")), RegistryStatus::Ok);
    const QByteArray before = readFile(m_hive);

    // A file-size limit makes writing the new hive fail half way, as a full disk would.
    RegistryStatus status = RegistryStatus::Ok;
    {
        // The file-size limit is 16 bytes above the current hive. The 4096-character value makes
        // the new file exceed it. The limit ends with this block, so the write after it can
        // succeed.
        const test::FileSizeLimit limit(before.size() + 16);
        QVERIFY(limit.isSet());
        status = m_reg->writeString(kKey, QStringLiteral("BIG"), QString(4096, QLatin1Char('x')));
    }

    // A write that breaks off gives Failed, which is distinct from Refused, the result for a hive
    // that may not be written.
    QCOMPARE(status, RegistryStatus::Failed);
    QCOMPARE(readFile(m_hive), before);
    // The broken-off write left no partial or temporary file beside the hive.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("system.reg")});
    // Once the limit is gone, a write works again, so the failure did not leave the registry
    // unusable.
    QCOMPARE(m_reg->writeString(kKey, QStringLiteral("SAN"), QStringLiteral("2")), RegistryStatus::Ok); // and again
}

// A hive that cannot be parsed or read is neither read as empty nor written over: reads and
// changes fail, readable() says why, and the file stays as it is, with nothing beside it.
void TestRegistryHive::unreadableHiveIsNeverWritten_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("unreadable");
    QTest::addColumn<QString>("why");
    QTest::newRow("unparsable") << kBlock + "\"SAN\"=dword:zz\r\n" << false << QStringLiteral("cannot be parsed (line 4: bad dword value)");
    // For this row, the file is well formed but its read permission is taken away below.
    QTest::newRow("unreadable") << kBlock + "\"SAN\"=\"1\"\r\n" << true << QStringLiteral("cannot be read");
}

void TestRegistryHive::unreadableHiveIsNeverWritten()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, unreadable);
    QFETCH(QString, why);
    writeFile(m_hive, stored);
    if (unreadable) {
        // Root can read a file without read permission, so this row cannot be set up as root.
        if (::geteuid() == 0)
            QSKIP("root reads any file");
        // Only the owner's write bit is left. Reading fails while a write could still open the
        // file, which tests that the registry does not write over a hive it could not read.
        QVERIFY(QFile::setPermissions(m_hive, QFileDevice::WriteOwner));
    }

    // Captures stderr, which must stay empty: the failures are reported only through return values
    // and Outcome texts.
    test::StderrCapture capture;
    QCOMPARE(m_reg->readString(kKey, QStringLiteral("SAN")).status, RegistryStatus::Failed);
    // createKey and writeString are only required to be something other than Ok. Which non-Ok
    // status they give is not checked.
    QVERIFY(m_reg->createKey(kKey) != RegistryStatus::Ok);
    QVERIFY(m_reg->writeString(kKey, QStringLiteral("SAN"), QStringLiteral("9")) != RegistryStatus::Ok);
    // A set of one change, run through apply, which reports an Outcome with error text instead of
    // a RegistryStatus.
    const Outcome applied = m_reg->apply({RegistryChange{RegistryChange::Kind::SetString, kKey, "SAN", "9"}});
    QVERIFY(!applied.ok());
    const Outcome readable = m_reg->readable();
    QVERIFY(!readable.ok());
    // The reason from readable() is the hive path, a space, and the "why" text of the row.
    QVERIFY2(readable.error().contains(m_hive + QStringLiteral(" ") + why), qPrintable(readable.error()));
    QVERIFY(applied.error().contains(why));
    QCOMPARE(capture.take(), QByteArray());

    if (unreadable)
        QVERIFY(QFile::setPermissions(m_hive, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QCOMPARE(readFile(m_hive), stored);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("system.reg")});
}

// A set of changes is one rewrite: it creates its keys, removes a key with everything below
// it, and stores nothing when one value cannot be stored.
void TestRegistryHive::changesAreAllOrNone()
{
    // This key and its parent SOFTWARE\Card do not exist yet. apply creates them in the same
    // rewrite.
    const QString card = QStringLiteral("SOFTWARE\\Card\\Mode");
    QVERIFY(m_reg->apply({RegistryChange{RegistryChange::Kind::SetString, kKey, "SAN", "1"},
                          RegistryChange{RegistryChange::Kind::SetString, card, "Training", "ON"}})
                .ok());
    QCOMPARE(m_reg->readString(card, QStringLiteral("Training")).value, QStringLiteral("ON"));
    const QByteArray before = readFile(m_hive);

    // The second value contains U+65E5, which is beyond Latin-1. The whole set is refused, so SAN
    // keeps 1 as well, and the error names the value DIR.
    const Outcome refused = m_reg->apply({RegistryChange{RegistryChange::Kind::SetString, kKey, "SAN", "2"},
                                          RegistryChange{RegistryChange::Kind::SetString, kKey, "DIR", QStringLiteral("/\u65e5")}});
    QVERIFY(!refused.ok());
    QVERIFY2(refused.error().contains(QStringLiteral("DIR")), qPrintable(refused.error()));
    QCOMPARE(readFile(m_hive), before);

    // DeleteKey takes no value name and no data. Deleting SOFTWARE\Card also removes Card\Mode and
    // its values, in the same rewrite as the new SAN value.
    QVERIFY(m_reg->apply({RegistryChange{RegistryChange::Kind::SetString, kKey, "SAN", "3"},
                          RegistryChange{RegistryChange::Kind::DeleteKey, QStringLiteral("SOFTWARE\\Card"), {}, {}}})
                .ok());
    QCOMPARE(m_reg->readString(kKey, QStringLiteral("SAN")).value, QStringLiteral("3"));
    QCOMPARE(m_reg->readString(card, QStringLiteral("Training")).status, RegistryStatus::KeyMissing);
    // No section names Card any more, neither the deleted key nor the key below it.
    QVERIFY(!readFile(m_hive).contains("Card"));
}

// The hive keeps one byte per character: Latin-1 text round-trips, anything beyond is refused.
void TestRegistryHive::textTheHiveCannotHoldIsRefused()
{
    QCOMPARE(m_reg->createKey(kKey), RegistryStatus::Ok);
    // ü and é lie within Latin-1, so unstorable finds nothing and the string reads back unchanged.
    const QString latin = QStringLiteral("/M\u00fcnchen/\u00e9t\u00e9");
    QCOMPARE(m_reg->unstorable(latin), std::nullopt);
    QCOMPARE(m_reg->writeString(kKey, QStringLiteral("DIR"), latin), RegistryStatus::Ok);
    QCOMPARE(m_reg->readString(kKey, QStringLiteral("DIR")).value, latin);

    const QString euro = QStringLiteral("/\u20acuro");
    // unstorable returns the first character the hive cannot hold. U+20AC is above 0xFF.
    QCOMPARE(m_reg->unstorable(euro), std::optional<QChar>(QChar(0x20ac)));
    // The refused text fails the write, and the value stored before it is still the one read back.
    QCOMPARE(m_reg->writeString(kKey, QStringLiteral("DIR"), euro), RegistryStatus::Failed);
    QCOMPARE(m_reg->readString(kKey, QStringLiteral("DIR")).value, latin);
}

// Runs the tests with a QCoreApplication, without any GUI.
QTEST_GUILESS_MAIN(TestRegistryHive)
#include "tst_registryhive.moc"
