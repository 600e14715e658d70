// The options running copy: its load sequence against a real hive and a pseudo-terminal as
// the host link's port, the two repairs, Apply/OK/Cancel and what other requests read.
#include "app/SerialLinkSetup.h"
#include "base/Outcome.h"
#include "platform/MachineRoot.h"
#include "platform/Registry.h"
#include "serial/SerialComm.h"
#include "settings/Options.h"
#include "settings/OptionsHolder.h"
#include "settings/SettingsStore.h"
#include "support/FileSizeLimit.h"
#include "support/PtyPair.h"
#include "support/StderrCapture.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace zq;

Q_DECLARE_METATYPE(zq::Setting)

namespace {
// One machine: a temporary root with its hive, a pty as the host link's port, and the
// running copy. The link is given as on the command line (--port), or, with Link::Ports,
// taken from the port number with COM1 and COM2 mapped to two ptys.
enum class Link { CommandLine, Ports };
// Members initialise in declaration order, which this layout needs: dir before root, which uses
// its path; both ptys before serial, which maps COM1 and COM2 to them; serial before linkSetup.
struct Machine {
    QTemporaryDir dir;
    MachineRoot root{dir.path()};
    test::PtyPair pty;
    test::PtyPair pty2;
    std::unique_ptr<Registry> registry;
    std::unique_ptr<SettingsStore> store;
    SerialComm serial{PlatformIni::parse(
        QString("[ports]\nCOM1=%1\nCOM2=%2\n").arg(pty.slavePath(), pty2.slavePath()))};
    SerialLinkSetup linkSetup{serial};
    QString lBaud; // what the options copy last said the speed is
    std::unique_ptr<OptionsHolder> holder;

    explicit Machine(const QString& hive = {}, const QString& device = {}, Link link = Link::CommandLine)
    {
        // The hive must be written before Registry::open below reads it. Callers pass only the
        // value lines, which go under the fixed key.
        if (!hive.isEmpty()) {
            QFile f(root.hivePath());
            f.open(QIODevice::WriteOnly);
            f.write(("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEVO\\ZEVOQLN]\r\n" + hive).toLatin1());
        }
        // With Link::Ports no override is set, so the port number picks the device through the
        // [ports] mapping.
        if (link == Link::CommandLine)
            serial.setDeviceOverride(device.isEmpty() ? pty.slavePath() : device);
        registry = Registry::open(root);
        store = std::make_unique<SettingsStore>(*registry, "ftp.pubtrack.test");
        holder = std::make_unique<OptionsHolder>(*store, linkSetup, "ftp.pubtrack.test");
        // The connection is made before any form loads, so lBaud records the speed the very first
        // load reports.
        QObject::connect(holder.get(), &OptionsHolder::lBaudChanged, holder.get(),
                         [this](const QString& baud) { lBaud = baud; });
    }
    // value is preset to "<missing>", and whatever ReadSetting leaves in it is returned.
    QString stored(const char* key)
    {
        QString value = "<missing>";
        store->ReadSetting(key, value);
        return value;
    }
    // The tests call this for its side effect as well: the first call runs the load sequence they
    // check, as bookScanResetKeepsPubTrack does without using the result.
    Options& options() { return holder->frmOptions(); }
};

// A hive that cannot be opened reads as empty.
QByteArray readHive(const Machine& m)
{
    QFile f(m.root.hivePath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

Q_DECLARE_METATYPE(Link)

class TestOptions : public QObject {
    Q_OBJECT
private slots:
    void firstUseOnACleanMachine()
    {
        // An empty hive: the load must produce defaults, open the pty at 9600 and store the login,
        // directory and the PubTrack address the Machine was given.
        Machine m;
        QCOMPARE(m.holder->setting(Setting::VERSION), QString("ABA"));
        Options& o = m.options();
        QCOMPARE(o.text(Setting::COMPORT), QString("COM1"));
        QCOMPARE(o.text(Setting::BAUD), QString("9600"));
        QVERIFY(!o.isChecked(Setting::G_USEGIVEX));
        for (Setting f : {Setting::G_IP, Setting::G_PORT, Setting::G_USER, Setting::G_PASS})
            QVERIFY(!o.isEnabled(f));
        QVERIFY(o.applyEnabled());
        QVERIFY(m.serial.PortOpen());
        QCOMPARE(m.serial.Settings(), QString("9600,n,8,1"));
        QCOMPARE(m.lBaud, QString("9600"));
        QCOMPARE(m.stored("ST_LOGIN"), QString("zevo"));
        QCOMPARE(m.stored("PB_DIRECTORY"), QString("/transfer/uploads"));
        QCOMPARE(m.stored("ST_FTP"), QString("ftp.pubtrack.test")); // the machine's PubTrack address
        QCOMPARE(m.stored("SAN"), QString(""));
        QCOMPARE(o.items(Setting::VERSION), (QStringList{"CBA", "ABA"}));
    }

    void bookScanReset()
    {
        // A stored SYM_SA sets off the BookScan repair: the SYM values are cleared or reset while
        // SAN, VERSION and ST_LOGIN stay as stored.
        Machine m("\"SYM_SA\"=\"act.symtio.com\"\r\n\"SYM_DFU\"=\"old\"\r\n\"SAN\"=\"1234567\"\r\n\"VERSION\"=\"CBA\"\r\n"
                  "\"ST_LOGIN\"=\"mine\"\r\n");
        Options& o = m.options();
        QCOMPARE(o.text(Setting::SYM_DFA), QString("ftp.bookscan.example"));
        QCOMPARE(o.text(Setting::SYM_DFU), QString());
        QCOMPARE(o.text(Setting::SYM_SA), QString());
        QCOMPARE(o.text(Setting::SYM_DIRECTORY), QString("/"));
        QCOMPARE(m.stored("SYM_SA"), QString());
        QCOMPARE(m.stored("SYM_DFU"), QString());
        QCOMPARE(m.stored("SAN"), QString("1234567"));
        QCOMPARE(m.stored("VERSION"), QString("CBA"));
        QCOMPARE(m.stored("ST_LOGIN"), QString("mine"));
        // Cancel keeps the repair; the next read loads the repaired values.
        m.holder->cmdCancel_Click();
        // After Cancel the form is gone, and setting() gives the repaired empty SYM_DFU rather
        // than the old stored one.
        QVERIFY(!m.holder->exists());
        QCOMPARE(m.holder->setting(Setting::SYM_DFU), QString());
    }

    void pubTrackReset()
    {
        // ST_DIRECTORY "/incoming" sets off the PubTrack repair: login, password, address and
        // directory are reset and stored, and COMPORT is stored as "1".
        Machine m("\"ST_DIRECTORY\"=\"/incoming\"\r\n\"ST_LOGIN\"=\"old\"\r\n\"ST_PASSWORD\"=\"old\"\r\n");
        Options& o = m.options();
        QCOMPARE(o.text(Setting::ST_LOGIN), QString("zevo"));
        QCOMPARE(o.text(Setting::ST_PASSWORD), QString("kqzvne"));
        QCOMPARE(o.text(Setting::ST_FTP), QString("ftp.pubtrack.test"));
        QCOMPARE(o.text(Setting::ST_DIRECTORY), QString("/"));
        QCOMPARE(m.stored("ST_DIRECTORY"), QString("/"));
        QCOMPARE(m.stored("ST_LOGIN"), QString("zevo"));
        QCOMPARE(m.stored("COMPORT"), QString("1"));
    }

    // A device that is not there yet is tried again every 2 s; the load goes on meanwhile.
    void portNotThereYetLoadsTheRest()
    {
        // The override names a device that cannot open; the port stays closed and retrying, yet
        // the rest of the load, repair included, still happens.
        Machine m("\"VERSION\"=\"ABA\"\r\n\"ST_DIRECTORY\"=\"/incoming\"\r\n", "/dev/zevoqln-no-such-device");
        Options& o = m.options();
        QVERIFY(!m.serial.PortOpen());
        QVERIFY(m.serial.isReopening());
        QCOMPARE(o.text(Setting::VERSION), QString("ABA"));
        QCOMPARE(o.text(Setting::COMPORT), QString("COM1"));
        QCOMPARE(o.text(Setting::ST_DIRECTORY), QString("/"));
        QCOMPARE(m.stored("ST_DIRECTORY"), QString("/")); // the PubTrack reset ran
        QCOMPARE(o.text(Setting::BAUD), QString("9600"));
    }

    void applyRules()
    {
        Machine m;
        Options& o = m.options();
        // A successful Apply disables Apply. Setting SAN, or picking COM2 from the list, does not
        // enable it again; only a typed speed does.
        QVERIFY(o.cmdApply_Click().ok());
        QVERIFY(!o.applyEnabled());
        o.setText(Setting::SAN, "  7654321 ");
        QVERIFY(!o.applyEnabled());
        o.setText(Setting::COMPORT, "COM2", Options::Edit::Picked);
        QVERIFY(!o.applyEnabled());
        o.setText(Setting::BAUD, "19200", Options::Edit::Typed);
        QVERIFY(o.applyEnabled());
        // A running request reads what is typed, saved or not.
        QCOMPARE(m.holder->setting(Setting::SAN), QString("  7654321 "));
        QCOMPARE(m.stored("SAN"), QString());
    }

    void okSavesOnlyWhileApplyIsEnabled()
    {
        // The first OK comes while Apply is still enabled from the load, so it saves: SAN is
        // trimmed, the port moves to 2 and the link reopens there.
        Machine m;
        QSignalSpy updated(m.holder.get(), &OptionsHolder::setupsUpdated);
        QSignalSpy refresh(m.holder.get(), &OptionsHolder::refreshRequested);
        Options& o = m.options();
        o.setText(Setting::SAN, " 1234567 ");
        o.setText(Setting::COMPORT, "COM12");
        m.holder->cmdOK_Click();
        QCOMPARE(updated.count(), 1);
        QCOMPARE(refresh.count(), 1);
        QVERIFY(!m.holder->exists());
        QCOMPARE(m.stored("SAN"), QString("1234567"));
        QCOMPARE(m.stored("COMPORT"), QString("2"));
        QCOMPARE(m.serial.CommPort(), 2);
        QVERIFY(m.serial.PortOpen());

        // After an Apply the SAN edit leaves Apply disabled, so the second OK neither saves nor
        // emits setupsUpdated.
        Options& again = m.holder->frmOptions();
        QVERIFY(again.cmdApply_Click().ok());
        again.setText(Setting::SAN, "999");
        m.holder->cmdOK_Click();
        QCOMPARE(updated.count(), 1);
        QCOMPARE(m.stored("SAN"), QString("1234567"));
    }

    void givexFields()
    {
        Machine m;
        Options& o = m.options();
        // Checking Givex enables its fields and is visible to requests at once as "1".
        o.setChecked(Setting::G_USEGIVEX, true);
        QVERIFY(o.isEnabled(Setting::G_IP));
        QCOMPARE(m.holder->setting(Setting::G_USEGIVEX), QString("1"));
        o.setText(Setting::G_USER, "till1");
        // Unchecking disables the fields but keeps what was typed, and Apply stores both the flag
        // as "0" and the kept user.
        o.setChecked(Setting::G_USEGIVEX, false);
        QVERIFY(!o.isEnabled(Setting::G_IP));
        QCOMPARE(o.text(Setting::G_USER), QString("till1"));
        QVERIFY(o.ApplySettings().ok());
        QCOMPARE(m.stored("G_USEGIVEX"), QString("0"));
        QCOMPARE(m.stored("G_USER"), QString("till1"));
    }

    // Blanks around a typed value are dropped, as --set drops them; inside it they stay.
    void blanksAroundValuesAreDropped()
    {
        Machine m;
        Options& o = m.options();
        o.setText(Setting::IH_SITE, " hub.example ");
        o.setText(Setting::BAUD, "19200 ");
        o.setText(Setting::BC_LOGIN, " till 7");
        QVERIFY(o.ApplySettings().ok());
        QCOMPARE(m.stored("IH_SITE"), QString("hub.example"));
        QCOMPARE(m.stored("BAUD"), QString("19200"));
        QCOMPARE(m.stored("BC_LOGIN"), QString("till 7"));
    }

    void badPortNameLeavesTheLinkAlone()
    {
        Machine m;
        Options& o = m.options();
        // An unknown port name fails the whole Apply: the open link is untouched and the SAN set
        // with it is not stored.
        o.setText(Setting::COMPORT, "COMX");
        o.setText(Setting::SAN, "55");
        QVERIFY(!o.ApplySettings().ok());
        QVERIFY(m.serial.PortOpen());
        QCOMPARE(m.stored("SAN"), QString());
    }

    // The reset stores only its six values: a PubTrack address set by hand stays.
    void bookScanResetKeepsPubTrack()
    {
        Machine m("\"SYM_SA\"=\"https://api.symtio.example/\"\r\n\"ST_FTP\"=\"ftp.mine.example\"\r\n");
        m.options();
        QCOMPARE(m.stored("SYM_SA"), QString());
        QCOMPARE(m.stored("SYM_DFA"), QString("ftp.bookscan.example"));
        QCOMPARE(m.stored("ST_FTP"), QString("ftp.mine.example"));
    }

    void badStoredPort_data()
    {
        QTest::addColumn<QString>("comport");
        // The empty value gets the row name "empty".
        for (const char* value : {"0", "x", "", "256"})
            QTest::newRow(*value ? value : "empty") << QString(value);
    }
    // Without --port a stored port that is no port number is named and the link stays
    // closed; with --port the command line decides the link.
    void badStoredPort()
    {
        QFETCH(QString, comport);
        const QString hive = "\"COMPORT\"=\"" + comport + "\"\r\n";
        {
            // The first machine lives only in this block, so its ptys and the stderr capture end
            // before the second machine is built.
            Machine m(hive, {}, Link::Ports);
            test::StderrCapture capture;
            m.options();
            const QByteArray said = capture.take();
            QVERIFY(!m.serial.PortOpen());
            QVERIFY2(said.startsWith("zevoqln: stored COMPORT \"" + comport.toLatin1() + "\""), said.constData());
        }
        // With the pty given as on the command line, the same bad stored value no longer matters
        // and the link opens on that pty.
        Machine m(hive);
        m.options();
        QVERIFY(m.serial.PortOpen());
        QCOMPARE(m.serial.deviceName(), m.pty.slavePath());
    }

    void applyReopensOnlyWhatChanged_data()
    {
        QTest::addColumn<Link>("link");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("baud");
        QTest::addColumn<int>("reopened");
        // Only a changed port or speed reopens the link, seen as one closed signal. With --port
        // the device is fixed, so even both changed give no reopen.
        QTest::newRow("nothing changed") << Link::Ports << "COM1" << "9600" << 0;
        QTest::newRow("speed changed") << Link::Ports << "COM1" << "19200" << 1;
        QTest::newRow("port changed") << Link::Ports << "COM2" << "9600" << 1;
        QTest::newRow("--port, port and speed changed") << Link::CommandLine << "COM2" << "19200" << 0;
    }
    void applyReopensOnlyWhatChanged()
    {
        QFETCH(Link, link);
        QFETCH(QString, port);
        QFETCH(QString, baud);
        QFETCH(int, reopened);
        Machine m({}, {}, link);
        Options& o = m.options();
        QVERIFY(m.serial.PortOpen());
        const QString device = m.serial.deviceName();
        QSignalSpy closed(&m.serial, &SerialComm::closed);
        o.setText(Setting::COMPORT, port);
        o.setText(Setting::BAUD, baud);
        QVERIFY(o.cmdApply_Click().ok());
        QCOMPARE(closed.count(), reopened);
        QVERIFY(m.serial.PortOpen());
        // The stored port is the number only, for example COM2 is stored as "2".
        QCOMPARE(m.stored("COMPORT"), port.right(1));
        QCOMPARE(m.stored("BAUD"), baud);
        if (link == Link::CommandLine)
            QCOMPARE(m.serial.deviceName(), device);
    }

    // Apply checks every field as --set does, before the link is touched or anything stored.
    void badValueIsRefusedBeforeAnything_data()
    {
        QTest::addColumn<Setting>("setting");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("said");
        QTest::newRow("letters") << Setting::BAUD << "abc" << "Invalid speed \"abc\"";
        QTest::newRow("zero") << Setting::BAUD << "0" << "Invalid speed \"0\"";
        QTest::newRow("speed not offered") << Setting::BAUD << "12345" << "BAUD \"12345\" is not a speed";
        QTest::newRow("Givex port") << Setting::G_PORT << "abc" << "G_PORT \"abc\" is not a port";
        QTest::newRow("host") << Setting::IH_SITE << "bad host name" << "IH_SITE \"bad host name\" is not a host";
        QTest::newRow("ftp scheme") << Setting::AT_FTP << "http://x" << "AT_FTP \"http://x\" is not an FTP server";
        QTest::newRow("beyond ANSI") << Setting::BC_DIRECTORY << QString::fromUtf8("/\u20acuro")
                                     << QString::fromUtf8("BC_DIRECTORY cannot hold \"\u20ac\"");
        QTest::newRow("blank around a password") << Setting::G_PASS << "secret " << "G_PASS may not begin or end with a blank";
    }
    void badValueIsRefusedBeforeAnything()
    {
        QFETCH(Setting, setting);
        QFETCH(QString, value);
        QFETCH(QString, said);
        // SAN is set alongside the bad value to show that nothing is stored; BAUD stays at the
        // 9600 the load stored.
        Machine m({}, {}, Link::Ports);
        Options& o = m.options();
        QSignalSpy closed(&m.serial, &SerialComm::closed);
        o.setText(setting, value);
        o.setText(Setting::SAN, "55");
        const Outcome applied = o.ApplySettings();
        QVERIFY(!applied.ok());
        QVERIFY2(applied.error().startsWith(said), qPrintable(applied.error()));
        QCOMPARE(closed.count(), 0);
        QVERIFY(m.serial.PortOpen());
        QCOMPARE(m.stored("SAN"), QString());
        QCOMPARE(m.stored("BAUD"), QString("9600"));
    }

    // A hive the disk cannot take (here a file-size limit, as a full disk would) fails the
    // Apply with a reason, and the stored settings stay as they were.
    void applyThatCannotBeStoredSaysSo()
    {
        Machine m;
        Options& o = m.options();
        QVERIFY(o.cmdApply_Click().ok());
        const QByteArray before = readHive(m);
        // Eight thousand characters push the hive well past the 16 spare bytes the limit allows.
        o.setText(Setting::SAN, QString(8192, QLatin1Char('7')), Options::Edit::Typed);

        // The limit is scoped to the lambda so it is lifted before the hive is read back. If no
        // limit can be set, a different error makes the startsWith check fail rather than pass.
        const Outcome applied = [&] {
            const test::FileSizeLimit limit(before.size() + 16);
            return limit.isSet() ? o.cmdApply_Click() : Outcome::failure("no file-size limit");
        }();

        QVERIFY(!applied.ok());
        QVERIFY2(applied.error().startsWith("The settings could not be stored"), qPrintable(applied.error()));
        QCOMPARE(readHive(m), before);
    }

    void storedDwordAndOddValues()
    {
        // dword 0x4b00 is 19200, so a numeric speed is read as that text and applied to the port.
        // An empty CG reads as unchecked and as "0".
        Machine m("\"BAUD\"=dword:00004b00\r\n\"CG\"=\"\"\r\n");
        Options& o = m.options();
        QCOMPARE(o.text(Setting::BAUD), QString("19200"));
        QCOMPARE(m.serial.Settings(), QString("19200,n,8,1"));
        QVERIFY(!o.isChecked(Setting::CG));
        QCOMPARE(m.holder->setting(Setting::CG), QString("0"));
    }
};

QTEST_GUILESS_MAIN(TestOptions)
#include "tst_options.moc"
