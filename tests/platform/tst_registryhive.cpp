// The registry over the hive file: the Win32-shaped calls and their error codes, the bytes
// on disk, hand edits, a hive that may not be written, failed writes and a corrupt hive.
#include "platform/MachineRoot.h"
#include "platform/Registry.h"
#include "platform/StderrCapture.h"

#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

using namespace zq;
using zq::test::readFile;

namespace {

const QString kKey = QStringLiteral("SOFTWARE\\ZEVO\\ZEVOQLN");

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

long setSz(Registry& reg, RegKey key, const QString& name, const QByteArray& text)
{
    const QByteArray data = text + '\0';
    return reg.setValue(key, name, 1, reinterpret_cast<const quint8*>(data.constData()), quint32(data.size()));
}

} // namespace

class TestRegistryHive : public QObject {
    Q_OBJECT
private slots:
    void init();
    void createWritesRegedit4File();
    void hiveIsForItsOwnerOnly();
    void queryTypeAndSizeThenData();
    void errorCodes();
    void namesIgnoreCaseAndHandEditsAreSeen();
    void otherTypesKeptAsTheyAre();
    void readOnlyHiveDeniesWritesAndKeepsFile();
    void failedWriteLeavesOldFile();
    void corruptHiveIsMovedAside();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Registry> m_reg;
    QString m_hive;
};

void TestRegistryHive::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    const MachineRoot root(m_dir->path());
    m_reg = Registry::open(root);
    m_hive = root.hivePath();
}

void TestRegistryHive::createWritesRegedit4File()
{
    RegKey key = 0;
    QCOMPARE(m_reg->createKey(kKey, KEY_WRITE, &key), 0L);
    QVERIFY(key != 0);
    QCOMPARE(setSz(*m_reg, key, QStringLiteral("SYM_DFA"), "ftp.x.example"), 0L);
    QCOMPARE(setSz(*m_reg, key, QStringLiteral("PATH"), "C:\\in\\\"q\""), 0L);
    const QByteArray empty("\0\0", 2);
    QCOMPARE(m_reg->setValue(key, QStringLiteral("SAN"), 1, reinterpret_cast<const quint8*>(empty.constData()), 2), 0L);
    QCOMPARE(m_reg->closeKey(key), 0L);

    QCOMPARE(readFile(m_hive), QByteArray("REGEDIT4\r\n\r\n"
                                          "[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n\r\n"
                                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEVO]\r\n\r\n"
                                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEVO\\ZEVOQLN]\r\n"
                                          "\"SYM_DFA\"=\"ftp.x.example\"\r\n"
                                          "\"PATH\"=\"C:\\\\in\\\\\\\"q\\\"\"\r\n"
                                          "\"SAN\"=hex(1):00,00\r\n\r\n"));
    QVERIFY(QDir(m_dir->path()).entryList(QDir::Files) == QStringList{QStringLiteral("system.reg")});
}

// The hive holds passwords: created for its owner only, and a group or world bit an older
// version left is dropped at the next write.
void TestRegistryHive::hiveIsForItsOwnerOnly()
{
    constexpr QFileDevice::Permissions ownerRw = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ReadUser | QFileDevice::WriteUser;
    RegKey key = 0;
    QCOMPARE(m_reg->createKey(kKey, KEY_WRITE, &key), 0L);
    QCOMPARE(setSz(*m_reg, key, QStringLiteral("A"), "1"), 0L);
    QCOMPARE(QFile::permissions(m_hive), ownerRw);
    QVERIFY(QFile::setPermissions(m_hive, ownerRw | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    QCOMPARE(setSz(*m_reg, key, QStringLiteral("A"), "2"), 0L);
    QCOMPARE(QFile::permissions(m_hive), ownerRw);
    m_reg->closeKey(key);
}

void TestRegistryHive::queryTypeAndSizeThenData()
{
    writeFile(m_hive, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEVO\\ZEVOQLN]\r\n"
                      "\"BAUD\"=dword:00004b00\r\n\"VERSION\"=\"ABA\"\r\n");
    RegKey key = 0;
    QCOMPARE(m_reg->openKey(kKey, KEY_QUERY_VALUE, &key), 0L);

    quint32 type = 0, size = 0;
    QCOMPARE(m_reg->queryValue(key, QStringLiteral("VERSION"), &type, nullptr, &size), 0L);
    QCOMPARE(type, 1u);
    QCOMPARE(size, 4u);
    quint8 small[2] = {};
    quint32 room = sizeof small;
    QCOMPARE(m_reg->queryValue(key, QStringLiteral("VERSION"), &type, small, &room), RegResult::MoreData);
    QCOMPARE(room, 4u);
    quint8 buf[8] = {0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee};
    room = sizeof buf;
    QCOMPARE(m_reg->queryValue(key, QStringLiteral("VERSION"), &type, buf, &room), 0L);
    QCOMPARE(room, 4u);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(buf), 5), QByteArray("ABA\0\xee", 5));

    room = sizeof buf;
    QCOMPARE(m_reg->queryValue(key, QStringLiteral("BAUD"), &type, buf, &room), 0L);
    QCOMPARE(type, 4u);
    QCOMPARE(room, 4u);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(buf), 4), QByteArray("\x00\x4b\x00\x00", 4));
    QCOMPARE(m_reg->closeKey(key), 0L);
}

void TestRegistryHive::errorCodes()
{
    RegKey key = 0;
    QCOMPARE(m_reg->openKey(kKey, KEY_QUERY_VALUE, &key), RegResult::FileNotFound);
    QVERIFY(!QFile::exists(m_hive)); // opening never writes

    QCOMPARE(m_reg->createKey(kKey, KEY_WRITE, &key), 0L);
    quint32 size = 0;
    QCOMPARE(m_reg->queryValue(key, QStringLiteral("X"), nullptr, nullptr, &size), RegResult::AccessDenied);
    QCOMPARE(m_reg->closeKey(key), 0L);
    QCOMPARE(m_reg->closeKey(key), RegResult::InvalidHandle);

    QCOMPARE(m_reg->openKey(kKey, KEY_QUERY_VALUE, &key), 0L);
    QCOMPARE(m_reg->queryValue(key, QStringLiteral("MISSING"), nullptr, nullptr, &size), RegResult::FileNotFound);
    QCOMPARE(setSz(*m_reg, key, QStringLiteral("X"), "1"), RegResult::AccessDenied);

    writeFile(m_hive, "REGEDIT4\r\n"); // the key is deleted behind the open handle
    QCOMPARE(m_reg->queryValue(key, QStringLiteral("X"), nullptr, nullptr, &size), RegResult::KeyDeleted);
    QCOMPARE(m_reg->closeKey(key), 0L);
    QCOMPARE(m_reg->queryValue(key, QStringLiteral("X"), nullptr, nullptr, &size), RegResult::InvalidHandle);
}

void TestRegistryHive::namesIgnoreCaseAndHandEditsAreSeen()
{
    RegKey key = 0;
    QCOMPARE(m_reg->createKey(QStringLiteral("Software\\Zevo\\ZevoQln"), KEY_WRITE, &key), 0L);
    QCOMPARE(setSz(*m_reg, key, QStringLiteral("San"), "1"), 0L);
    QCOMPARE(setSz(*m_reg, key, QStringLiteral("SAN"), "2"), 0L);
    m_reg->closeKey(key);

    QCOMPARE(m_reg->openKey(kKey, KEY_QUERY_VALUE, &key), 0L);
    quint8 buf[8] = {};
    quint32 size = sizeof buf;
    QCOMPARE(m_reg->queryValue(key, QStringLiteral("san"), nullptr, buf, &size), 0L);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(buf), int(size)), QByteArray("2\0", 2));
    QVERIFY(readFile(m_hive).contains("\"San\"=\"2\"\r\n"));

    // An edit made to the file while the key is open is what the next query sees.
    QByteArray text = readFile(m_hive);
    text.replace("\"San\"=\"2\"", "\"San\"=\"77\"");
    writeFile(m_hive, text);
    size = sizeof buf;
    QCOMPARE(m_reg->queryValue(key, QStringLiteral("SAN"), nullptr, buf, &size), 0L);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(buf), int(size)), QByteArray("77\0", 3));
    m_reg->closeKey(key);
}

void TestRegistryHive::otherTypesKeptAsTheyAre()
{
    const QByteArray others = "\"EXP\"=hex(2):25,54,25,00\r\n"
                              "\"LIST\"=hex(7):61,00,00\r\n"
                              "\"BIN\"=hex:01,02\r\n";
    writeFile(m_hive, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEVO\\ZEVOQLN]\r\n" + others
                          + "\r\n[HKEY_CURRENT_USER\\Elsewhere]\r\n\"K\"=\"v\"\r\n\r\n");
    RegKey key = 0;
    QCOMPARE(m_reg->createKey(kKey, KEY_WRITE, &key), 0L);
    QCOMPARE(setSz(*m_reg, key, QStringLiteral("NEW"), "n"), 0L);
    m_reg->closeKey(key);

    const QByteArray text = readFile(m_hive);
    QVERIFY2(text.contains(others + "\"NEW\"=\"n\"\r\n"), text.constData());
    QVERIFY(text.contains("[HKEY_CURRENT_USER\\Elsewhere]\r\n\"K\"=\"v\"\r\n"));

    QCOMPARE(m_reg->openKey(kKey, KEY_QUERY_VALUE, &key), 0L);
    quint32 type = 0, size = 0;
    QCOMPARE(m_reg->queryValue(key, QStringLiteral("LIST"), &type, nullptr, &size), 0L);
    QCOMPARE(type, 7u);
    QCOMPARE(size, 3u);
    m_reg->closeKey(key);
}

void TestRegistryHive::readOnlyHiveDeniesWritesAndKeepsFile()
{
    const QByteArray before = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEVO\\ZEVOQLN]\r\n\"SAN\"=\"42\"\r\n\r\n";
    writeFile(m_hive, before);
    QVERIFY(QFile::setPermissions(m_hive, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));

    RegKey key = 0;
    QCOMPARE(m_reg->createKey(kKey, KEY_WRITE, &key), RegResult::AccessDenied);
    QCOMPARE(m_reg->createKey(QStringLiteral("SOFTWARE\\New"), KEY_WRITE, &key), RegResult::AccessDenied);
    QCOMPARE(m_reg->openKey(kKey, KEY_WRITE, &key), RegResult::AccessDenied);
    QCOMPARE(m_reg->openKey(kKey, KEY_QUERY_VALUE | KEY_SET_VALUE, &key), RegResult::AccessDenied);
    QCOMPARE(m_reg->openKey(kKey, KEY_QUERY_VALUE, &key), 0L);
    quint32 size = 0;
    QCOMPARE(m_reg->queryValue(key, QStringLiteral("SAN"), nullptr, nullptr, &size), 0L);
    QCOMPARE(size, 3u);
    QCOMPARE(setSz(*m_reg, key, QStringLiteral("SAN"), "1"), RegResult::AccessDenied);
    m_reg->closeKey(key);
    QCOMPARE(readFile(m_hive), before);
}

void TestRegistryHive::failedWriteLeavesOldFile()
{
    RegKey key = 0;
    QCOMPARE(m_reg->createKey(kKey, KEY_WRITE, &key), 0L);
    QCOMPARE(setSz(*m_reg, key, QStringLiteral("SAN"), "1"), 0L);
    const QByteArray before = readFile(m_hive);

    // A file-size limit makes writing the new hive fail half way, as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(before.size() + 16);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &tight), 0);
    const long rc = setSz(*m_reg, key, QStringLiteral("BIG"), QByteArray(4096, 'x'));
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &saved), 0);

    QCOMPARE(rc, RegResult::IoFailed);
    QCOMPARE(readFile(m_hive), before);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("system.reg")});
    QCOMPARE(setSz(*m_reg, key, QStringLiteral("SAN"), "2"), 0L); // and it works again afterwards
    m_reg->closeKey(key);
}

void TestRegistryHive::corruptHiveIsMovedAside()
{
    const QByteArray corrupt = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEVO\\ZEVOQLN]\r\n\"SAN\"=dword:zz\r\n";
    writeFile(m_hive, corrupt);

    test::StderrCapture capture;
    RegKey key = 0;
    const long openRc = m_reg->openKey(kKey, KEY_QUERY_VALUE, &key);
    const long createRc = m_reg->createKey(kKey, KEY_WRITE, &key);
    const QByteArray said = capture.take();

    QCOMPARE(openRc, RegResult::FileNotFound); // runs on an empty registry
    QCOMPARE(createRc, 0L);
    QCOMPARE(setSz(*m_reg, key, QStringLiteral("SAN"), "9"), 0L);
    m_reg->closeKey(key);

    const QStringList aside = QDir(m_dir->path()).entryList({QStringLiteral("system.reg.bad-*")}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QCOMPARE(readFile(m_dir->filePath(aside.first())), corrupt);
    QVERIFY(readFile(m_hive).contains("\"SAN\"=\"9\""));
    QVERIFY2(said.startsWith("zevoqln: ") && said.count('\n') == 1 && said.contains(aside.first().toLatin1()),
             said.constData());
}

QTEST_GUILESS_MAIN(TestRegistryHive)
#include "tst_registryhive.moc"
