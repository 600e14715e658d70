// The settings store against a real hive in a temporary machine root: first run, stored types,
// the empty value, COMPORT, the ST_FTP override, the save order and a registry without rights.
#include "platform/MachineRoot.h"
#include "settings/SettingsStore.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace zq;

namespace {

// Header lines of a hive whose last key is the ZEVO\ZEVOQLN settings key, so any value lines a
// test appends after it belong to that key, which storedNames and the whole-hive comparisons rely
// on.
const QByteArray kBlock = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEVO]\r\n\r\n"
                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEVO\\ZEVOQLN]\r\n";

// A registry that fails the read of one value, as a value rewritten between the size query
// and the data query would.
class FlakyRegistry final : public Registry {
public:
    // Wraps a real registry and forwards every call to it, except that a string or dword read of
    // the value named m_flaky reports Failed; the name is matched under any key, and writes still
    // go through so a test can see whether the store writes after a failed read.
    FlakyRegistry(Registry& real, QString flaky) : m_real(real), m_flaky(std::move(flaky)) {}
    RegistryStatus createKey(const QString& k) override { return m_real.createKey(k); }
    RegistryRead<QString> readString(const QString& k, const QString& n) override
    {
        return n == m_flaky ? RegistryRead<QString>{RegistryStatus::Failed, {}} : m_real.readString(k, n);
    }
    RegistryRead<quint32> readDword(const QString& k, const QString& n) override
    {
        return n == m_flaky ? RegistryRead<quint32>{RegistryStatus::Failed, 0} : m_real.readDword(k, n);
    }
    RegistryStatus writeString(const QString& k, const QString& n, const QString& t) override
    {
        return m_real.writeString(k, n, t);
    }

private:
    Registry& m_real;
    QString m_flaky;
};

} // namespace

// Each test works on its own hive file under a fresh temporary machine root, writes its starting
// text with setHive and reads the result back with hive() or storedNames().
class TestSettingsStore : public QObject {
    Q_OBJECT
private slots:
    void init();
    void firstRunStoresEveryDefault();
    void dwordLoadsAsDecimalAndStays();
    void otherTypesAreReplacedByDefault_data();
    void otherTypesAreReplacedByDefault();
    void emptyValueIsOneNul();
    void comportKeepsLastCharacter_data();
    void comportKeepsLastCharacter();
    void saveOrderPutsSymDirectoryBeforeBaud();
    void stFtpIsTheFixedAddress();
    void noRightsNoKeyGivesDefaultsAndWritesNothing();
    void failedReadDoesNotOverwrite();
    void storedSetting_data();
    void storedSetting();

private:
    QByteArray hive() const;
    void setHive(const QByteArray& text) const;
    // The value names of the settings block, in file order.
    QStringList storedNames() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MachineRoot> m_root;
    std::unique_ptr<Registry> m_reg;
};

// Runs before every test function, so each gets an empty root; the root needs the directory path
// and the registry is opened on the root, hence this order.
void TestSettingsStore::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_root = std::make_unique<MachineRoot>(m_dir->path());
    m_reg = Registry::open(*m_root);
}

// Gives an empty array when the hive file cannot be opened, e.g. before anything has been written.
QByteArray TestSettingsStore::hive() const
{
    QFile f(m_root->hivePath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void TestSettingsStore::setHive(const QByteArray& text) const
{
    QFile f(m_root->hivePath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

QStringList TestSettingsStore::storedNames() const
{
    QStringList names;
    const QString text = QString::fromLatin1(hive());
    const QString block = text.mid(text.indexOf(QLatin1String("\\ZEVOQLN]")));
    // Anchored per line, it matches only value lines such as "BAUD"=dword:... (capturing BAUD);
    // key headers start with '[' and are skipped.
    static const QRegularExpression name(QStringLiteral("^\"([^\"]*)\"="), QRegularExpression::MultilineOption);
    for (auto it = name.globalMatch(block); it.hasNext();)
        names.append(it.next().captured(1));
    return names;
}

// Starting from no hive, the first load stores every default and hands the defaults back, so the
// COMPORT given by the caller is replaced and ST_FTP takes the host passed to the constructor.
void TestSettingsStore::firstRunStoresEveryDefault()
{
    SettingsStore store(*m_reg, QStringLiteral("pubtrack.fixed.example"));
    SettingsValues values = SettingsValues::defaults();
    values[Setting::COMPORT] = QStringLiteral("COM1");
    QVERIFY(store.LoadAllSettings(values).ok());

    SettingsValues expected = SettingsValues::defaults();
    expected[Setting::ST_FTP] = QStringLiteral("pubtrack.fixed.example");
    QCOMPARE(values, expected);

    QStringList loadOrder;
    for (const SettingDef& def : kSettings)
        loadOrder.append(QLatin1String(def.key));
    // Values are written in kSettings order, one line each.
    QCOMPARE(storedNames(), loadOrder);
    const QByteArray text = hive();
    for (const SettingDef& def : kSettings) {
        // A default with an empty text is stored as hex(1):00,00, the one-NUL form, not as "".
        const QByteArray line = *def.defaultValue ? "\"" + QByteArray(def.key) + "\"=\"" + def.defaultValue + "\"\r\n"
                                                  : "\"" + QByteArray(def.key) + "\"=hex(1):00,00\r\n";
        QVERIFY2(text.contains(line), line.constData());
    }

    // The second load takes what the first one stored: the changed VERSION default is ignored and
    // the hive stays byte for byte as it was, so a load with all values present writes nothing.
    SettingsValues again = SettingsValues::defaults();
    again[Setting::VERSION] = QStringLiteral("other default");
    QVERIFY(store.LoadAllSettings(again).ok());
    QCOMPARE(again, expected);
    QCOMPARE(hive(), text);
}

void TestSettingsStore::dwordLoadsAsDecimalAndStays()
{
    // The test expects 19200 for 00004b00, and -1 for ffffffff because the dword is read as
    // signed; the stored value stays a dword and is not rewritten as a string.
    setHive(kBlock + "\"BAUD\"=dword:00004b00\r\n\"G_PORT\"=dword:ffffffff\r\n");
    SettingsStore store(*m_reg);
    SettingsValues values = SettingsValues::defaults();
    QVERIFY(store.LoadAllSettings(values).ok());
    QCOMPARE(values[Setting::BAUD], QStringLiteral("19200"));
    QCOMPARE(values[Setting::G_PORT], QStringLiteral("-1"));
    QVERIFY(hive().contains("\"BAUD\"=dword:00004b00\r\n"));
}

// Registry types other than string and dword, which the store does not read.
void TestSettingsStore::otherTypesAreReplacedByDefault_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("expandable string") << QByteArray("hex(2):33,38,34,30,30,00");
    QTest::newRow("raw bytes") << QByteArray("hex:33,38,34,30,30");
    QTest::newRow("string list") << QByteArray("hex(7):33,38,34,30,30,00,00");
}

// ReadSetting keeps the caller's default for an unreadable type and writes that default over the
// old value as a string; the whole-hive comparison shows the old line replaced, not kept beside
// the new one.
void TestSettingsStore::otherTypesAreReplacedByDefault()
{
    QFETCH(QByteArray, stored);
    setHive(kBlock + "\"BAUD\"=" + stored + "\r\n");
    SettingsStore store(*m_reg);
    QString baud = QStringLiteral("9600");
    store.ReadSetting(QStringLiteral("BAUD"), baud);
    QCOMPARE(baud, QStringLiteral("9600"));
    QCOMPARE(hive(), kBlock + "\"BAUD\"=\"9600\"\r\n\r\n");
}

void TestSettingsStore::emptyValueIsOneNul()
{
    SettingsStore store(*m_reg);
    SettingsValues values = SettingsValues::defaults();
    QVERIFY(store.LoadAllSettings(values).ok());
    values[Setting::SAN] = QStringLiteral("1234567");
    QVERIFY(store.SaveAllSettings(values).ok());
    QVERIFY(hive().contains("\"SAN\"=\"1234567\"\r\n"));

    // Clearing a value and saving writes the one-NUL form, and loading it back gives an empty
    // QString, not the caller's text.
    values[Setting::SAN].clear();
    QVERIFY(store.SaveAllSettings(values).ok());
    QVERIFY(hive().contains("\"SAN\"=hex(1):00,00\r\n"));
    SettingsValues loaded = SettingsValues::defaults();
    loaded[Setting::SAN] = QStringLiteral("not this");
    QVERIFY(store.LoadAllSettings(loaded).ok());
    QCOMPARE(loaded[Setting::SAN], QString());

    // A missing value with an empty default is created in the one-NUL form.
    QString missing;
    store.ReadSetting(QStringLiteral("NEW_EMPTY"), missing);
    QCOMPARE(missing, QString());
    QVERIFY(hive().contains("\"NEW_EMPTY\"=hex(1):00,00\r\n"));
}

// Only the last character of the given port is stored, so COM12 is saved as 2; an empty port is
// stored in the one-NUL form.
void TestSettingsStore::comportKeepsLastCharacter_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QByteArray>("storedLine");
    QTest::newRow("COM4") << QStringLiteral("COM4") << QByteArray("\"COMPORT\"=\"4\"\r\n");
    QTest::newRow("two-digit port keeps its last digit") << QStringLiteral("COM12") << QByteArray("\"COMPORT\"=\"2\"\r\n");
    QTest::newRow("digit only") << QStringLiteral("3") << QByteArray("\"COMPORT\"=\"3\"\r\n");
    QTest::newRow("empty") << QString() << QByteArray("\"COMPORT\"=hex(1):00,00\r\n");
}

void TestSettingsStore::comportKeepsLastCharacter()
{
    QFETCH(QString, given);
    QFETCH(QByteArray, storedLine);
    SettingsStore store(*m_reg);
    SettingsValues values = SettingsValues::defaults();
    QVERIFY(store.LoadAllSettings(values).ok());
    values[Setting::COMPORT] = given;
    QVERIFY(store.SaveAllSettings(values).ok());
    QVERIFY2(hive().contains(storedLine), hive().constData());
    QCOMPARE(values[Setting::COMPORT], given); // the caller's text is not changed
}

// Saving follows kSettings order except that SYM_DIRECTORY is moved to just before BAUD; the last
// check pins the tail as SYM_DIRECTORY, BAUD, CG.
void TestSettingsStore::saveOrderPutsSymDirectoryBeforeBaud()
{
    setHive(kBlock);
    SettingsStore store(*m_reg);
    QVERIFY(store.SaveAllSettings(SettingsValues::defaults()).ok());
    QStringList expected;
    for (const SettingDef& def : kSettings)
        if (def.id != Setting::SYM_DIRECTORY)
            expected.append(QLatin1String(def.key));
    expected.insert(expected.indexOf(QStringLiteral("BAUD")), QStringLiteral("SYM_DIRECTORY"));
    QCOMPARE(storedNames(), expected);
    QCOMPARE(expected.mid(expected.size() - 3), (QStringList{"SYM_DIRECTORY", "BAUD", "CG"}));
}

// With the one-argument constructor, LoadAllSettings yields kPubTrackFtpHost for ST_FTP whatever
// the hive or the caller holds, and does not rewrite the stored line; ReadSetting still returns
// the stored text.
void TestSettingsStore::stFtpIsTheFixedAddress()
{
    setHive(kBlock + "\"ST_FTP\"=\"by.hand.example\"\r\n");
    SettingsStore store(*m_reg);
    SettingsValues values = SettingsValues::defaults();
    values[Setting::ST_FTP] = QStringLiteral("caller default");
    QVERIFY(store.LoadAllSettings(values).ok());
    QCOMPARE(values[Setting::ST_FTP], QLatin1String(kPubTrackFtpHost));
    QVERIFY(hive().contains("\"ST_FTP\"=\"by.hand.example\"\r\n"));

    QString direct = QStringLiteral("x");
    store.ReadSetting(QStringLiteral("ST_FTP"), direct);
    QCOMPARE(direct, QStringLiteral("by.hand.example"));
}

// The hive lacks the ZEVO key and is made read-only, so the key cannot be created: load and save
// report failure, the caller's values stay as given, and the final comparison shows that
// WriteSetting, which returns nothing to check, wrote nothing either.
void TestSettingsStore::noRightsNoKeyGivesDefaultsAndWritesNothing()
{
    const QByteArray before = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n\r\n";
    setHive(before);
    QVERIFY(QFile::setPermissions(m_root->hivePath(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    SettingsStore store(*m_reg);
    SettingsValues values = SettingsValues::defaults();
    values[Setting::SAN] = QStringLiteral("given");
    const SettingsValues given = values;
    QVERIFY(!store.LoadAllSettings(values).ok()); // the defaults cannot be stored
    QCOMPARE(values, given);
    QVERIFY(!store.SaveAllSettings(values).ok());
    store.WriteSetting(QStringLiteral("SAN"), QStringLiteral("x"));
    QCOMPARE(hive(), before);
}

// Unlike an unsupported type, a failed read keeps the default in the caller's variable and leaves
// the stored value untouched.
void TestSettingsStore::failedReadDoesNotOverwrite()
{
    setHive(kBlock + "\"SAN\"=\"stored\"\r\n");
    FlakyRegistry flaky(*m_reg, QStringLiteral("SAN"));
    SettingsStore store(flaky);
    QString san = QStringLiteral("default");
    store.ReadSetting(QStringLiteral("SAN"), san);
    QCOMPARE(san, QStringLiteral("default"));
    QCOMPARE(hive(), kBlock + "\"SAN\"=\"stored\"\r\n");
}

// StoredSetting gives text for strings and dwords (an unterminated string is read in full, an
// empty hex(1) value as empty) and nothing for other types or a missing value.
void TestSettingsStore::storedSetting_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("text");
    QTest::newRow("string") << QByteArray("\"abc\"") << true << "abc";
    QTest::newRow("one-NUL empty value") << QByteArray("hex(1):00,00") << true << "";
    QTest::newRow("empty string from another tool") << QByteArray("hex(1):") << true << "";
    QTest::newRow("string without terminator") << QByteArray("hex(1):41,42") << true << "AB";
    QTest::newRow("dword") << QByteArray("dword:0000251c") << true << "9500";
    QTest::newRow("negative dword") << QByteArray("dword:fffffffe") << true << "-2";
    QTest::newRow("unsupported type") << QByteArray("hex(2):41,00") << false << "";
    QTest::newRow("missing") << QByteArray() << false << "";
}

void TestSettingsStore::storedSetting()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, readable);
    QFETCH(QString, text);
    // The "missing" row has no stored text, so no V line is written at all.
    setHive(kBlock + (stored.isEmpty() ? QByteArray() : "\"V\"=" + stored + "\r\n"));
    const QByteArray before = hive();
    SettingsStore store(*m_reg);
    const std::optional<QString> value = store.StoredSetting(QStringLiteral("V"));
    QCOMPARE(value.has_value(), readable);
    QCOMPARE(value.value_or(QString()), text);
    QCOMPARE(hive(), before); // reading the stored text never writes
}

// Runs the tests under a QCoreApplication; the store needs no GUI.
QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settingsstore.moc"
