// The options running copy: its load sequence against a real hive and a pseudo-terminal as
// the host link's port, the two repairs, Apply/OK/Cancel and what other requests read.
#include "hostlink/MainWindowState.h"
#include "platform/MachineRoot.h"
#include "platform/Registry.h"
#include "platform/SerialComm.h"
#include "settings/Options.h"
#include "settings/OptionsHolder.h"
#include "settings/SettingsStore.h"
#include "support/PtyPair.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace zq;

namespace {
// One machine: a temporary root with its hive, a pty as COM1, and the running copy.
struct Machine {
    QTemporaryDir dir;
    MachineRoot root{dir.path()};
    test::PtyPair pty;
    std::unique_ptr<Registry> registry;
    std::unique_ptr<SettingsStore> store;
    SerialComm serial{PlatformIni()};
    MSComm msComm;
    MainWindowState window;
    std::unique_ptr<OptionsHolder> holder;

    explicit Machine(const QString& hive = {}, const QString& device = {})
    {
        if (!hive.isEmpty()) {
            QFile f(root.hivePath());
            f.open(QIODevice::WriteOnly);
            f.write(("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEVO\\ZEVOQLN]\r\n" + hive).toLatin1());
        }
        serial.setDeviceOverride(device.isEmpty() ? pty.slavePath() : device);
        registry = Registry::open(root);
        store = std::make_unique<SettingsStore>(*registry, "ftp.pubtrack.test");
        holder = std::make_unique<OptionsHolder>(*store, serial, msComm, window, "ftp.pubtrack.test");
    }
    QString stored(const char* key)
    {
        QString value = "<missing>";
        store->ReadSetting(key, value);
        return value;
    }
    Options& options() { return holder->frmOptions(); }
};
} // namespace

class TestOptions : public QObject {
    Q_OBJECT
private slots:
    void firstUseOnACleanMachine()
    {
        Machine m;
        QCOMPARE(m.holder->setting("VERSION"), QString("ABA"));
        Options& o = m.options();
        QCOMPARE(o.text("cboCOM"), QString("COM1"));
        QCOMPARE(o.text("cbBaud"), QString("9600"));
        QVERIFY(!o.isChecked("usegivex"));
        for (const char* f : {"gip", "gport", "guser", "gpass"})
            QVERIFY(!o.isEnabled(f));
        QVERIFY(o.applyEnabled());
        QVERIFY(m.serial.PortOpen());
        QCOMPARE(m.serial.Settings(), QString("9600,n,8,1"));
        QCOMPARE(m.msComm.Settings, QString("9600,n,8,1"));
        QCOMPARE(m.window.lBaud(), QString("9600"));
        QCOMPARE(m.stored("ST_LOGIN"), QString("zevo"));
        QCOMPARE(m.stored("PB_DIRECTORY"), QString("/transfer/uploads"));
        QCOMPARE(m.stored("ST_FTP"), QString("ftp.pubtrack.test")); // the machine's PubTrack address
        QCOMPARE(m.stored("SAN"), QString(""));
        QCOMPARE(o.items("cbVersion"), (QStringList{"CBA", "ABA"}));
    }

    void bookScanReset()
    {
        Machine m("\"SYM_SA\"=\"act.symtio.com\"\r\n\"SYM_DFU\"=\"old\"\r\n\"SAN\"=\"1234567\"\r\n\"VERSION\"=\"CBA\"\r\n"
                  "\"ST_LOGIN\"=\"mine\"\r\n");
        Options& o = m.options();
        QCOMPARE(o.text("sym_dfa"), QString("ftp.bookscan.example"));
        QCOMPARE(o.text("sym_dfu"), QString());
        QCOMPARE(o.text("sym_sa"), QString());
        QCOMPARE(o.text("sym_directory"), QString("/"));
        QCOMPARE(m.stored("SYM_SA"), QString());
        QCOMPARE(m.stored("SYM_DFU"), QString());
        QCOMPARE(m.stored("SAN"), QString("1234567"));
        QCOMPARE(m.stored("VERSION"), QString("CBA"));
        QCOMPARE(m.stored("ST_LOGIN"), QString("mine"));
        // Cancel keeps the repair; the next read loads the repaired values.
        m.holder->cmdCancel_Click();
        QVERIFY(!m.holder->exists());
        QCOMPARE(m.holder->setting("SYM_DFU"), QString());
    }

    void pubTrackReset()
    {
        Machine m("\"ST_DIRECTORY\"=\"/incoming\"\r\n\"ST_LOGIN\"=\"old\"\r\n\"ST_PASSWORD\"=\"old\"\r\n");
        Options& o = m.options();
        QCOMPARE(o.text("st_login"), QString("zevo"));
        QCOMPARE(o.text("st_password"), QString("kqzvne"));
        QCOMPARE(o.text("st_ftp"), QString("ftp.pubtrack.test"));
        QCOMPARE(o.text("st_directory"), QString("/"));
        QCOMPARE(m.stored("ST_DIRECTORY"), QString("/"));
        QCOMPARE(m.stored("ST_LOGIN"), QString("zevo"));
        QCOMPARE(m.stored("COMPORT"), QString("1"));
    }

    void portThatFailsEndsTheLoad()
    {
        Machine m("\"VERSION\"=\"ABA\"\r\n\"ST_DIRECTORY\"=\"/incoming\"\r\n", "/dev/zevoqln-no-such-device");
        Options& o = m.options();
        QVERIFY(!m.serial.PortOpen());
        QCOMPARE(o.text("cbVersion"), QString("CBA"));
        QCOMPARE(o.text("cboCOM"), QString());
        QCOMPARE(o.text("st_directory"), QString());
        QCOMPARE(m.stored("ST_DIRECTORY"), QString("/incoming")); // no PubTrack reset
        QCOMPARE(o.text("cbBaud"), QString("9600"));               // fields before the port are filled
    }

    void applyRules()
    {
        Machine m;
        Options& o = m.options();
        o.cmdApply_Click();
        QVERIFY(!o.applyEnabled());
        o.setText("SANNo", "  7654321 ");
        QVERIFY(!o.applyEnabled());
        o.setText("cboCOM", "COM2", Options::Edit::Picked);
        QVERIFY(!o.applyEnabled());
        o.setText("cbBaud", "19200", Options::Edit::Typed);
        QVERIFY(o.applyEnabled());
        // A running request reads what is typed, saved or not.
        QCOMPARE(m.holder->setting("SAN"), QString("  7654321 "));
        QCOMPARE(m.stored("SAN"), QString());
    }

    void okSavesOnlyWhileApplyIsEnabled()
    {
        Machine m;
        QSignalSpy updated(m.holder.get(), &OptionsHolder::setupsUpdated);
        QSignalSpy refresh(m.holder.get(), &OptionsHolder::refreshRequested);
        Options& o = m.options();
        o.setText("SANNo", " 1234567 ");
        o.setText("cboCOM", "COM12");
        m.holder->cmdOK_Click();
        QCOMPARE(updated.count(), 1);
        QCOMPARE(refresh.count(), 1);
        QVERIFY(!m.holder->exists());
        QCOMPARE(m.stored("SAN"), QString("1234567"));
        QCOMPARE(m.stored("COMPORT"), QString("2"));
        QCOMPARE(m.serial.CommPort(), 2);
        QVERIFY(m.serial.PortOpen());

        Options& again = m.holder->frmOptions();
        again.cmdApply_Click();
        again.setText("SANNo", "999");
        m.holder->cmdOK_Click();
        QCOMPARE(updated.count(), 1);
        QCOMPARE(m.stored("SAN"), QString("1234567"));
    }

    void givexFields()
    {
        Machine m;
        Options& o = m.options();
        o.setChecked("usegivex", true);
        QVERIFY(o.isEnabled("gip"));
        QCOMPARE(m.holder->setting("G_USEGIVEX"), QString("1"));
        o.setText("guser", "till1");
        o.setChecked("usegivex", false);
        QVERIFY(!o.isEnabled("gip"));
        QCOMPARE(o.text("guser"), QString("till1"));
        o.ApplySettings();
        QCOMPARE(m.stored("G_USEGIVEX"), QString("0"));
        QCOMPARE(m.stored("G_USER"), QString("till1"));
    }

    void badPortNameLeavesTheLinkAlone()
    {
        Machine m;
        Options& o = m.options();
        o.setText("cboCOM", "COMX");
        o.setText("SANNo", "55");
        QVERIFY_THROWS_EXCEPTION(std::exception, o.ApplySettings());
        QVERIFY(m.serial.PortOpen());
        QCOMPARE(m.stored("SAN"), QString());
    }

    void storedDwordAndOddValues()
    {
        Machine m("\"BAUD\"=dword:00004b00\r\n\"CG\"=\"\"\r\n");
        Options& o = m.options();
        QCOMPARE(o.text("cbBaud"), QString("19200"));
        QCOMPARE(m.serial.Settings(), QString("19200,n,8,1"));
        QVERIFY(!o.isChecked("cbCG"));
        QCOMPARE(m.holder->setting("CG"), QString("0"));
    }
};

QTEST_GUILESS_MAIN(TestOptions)
#include "tst_options.moc"
