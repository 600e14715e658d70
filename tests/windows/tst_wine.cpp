// The Windows build under Wine, end to end, against the Linux build: the host's requests go
// over COM1, which Wine maps to one end of a pair of pseudo-terminals joined by socat (the
// host writes on the other end's tty and runs sz there), and every reply must be byte for
// byte what the Linux build answers over its own pseudo-terminal to the same request, with
// the same services behind it: a stock service and an FTP server on 127.0.0.1, and a card
// processor (on Linux the processor program, on Windows the fake automation server that
// scripts/test-windows registered as ICVERIFY.APPLICATION). Settings reach the Windows build
// through the registry, in its 32-bit view as 32-bit programs keep them on 64-bit Windows:
// values put there with Wine's reg tool are used, and --set's values are read back with it.
// The activity log is on C:\. Further cases: the card object as an out-of-process server and
// its time-out, SFTP and FTPS uploads from the Windows build, and the resources of the exe.
//
// Run by scripts/test-windows, which makes the Wine prefix ($WINEPREFIX) and names the
// Windows build ($ZQ_WINDOWS_BUILD).
#include "WineBridge.h"

#include "lookups/ScriptedPeer.h"
#include "support/BridgeProcess.h"
#include "support/FtpServerFixture.h"
#include "support/HostTty.h"
#include "support/ServerTools.h"
#include "support/SshdFixture.h"
#include "support/TestFiles.h"
#include "support/ProftpdFixture.h"
#include "support/VsftpdFixture.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPoint>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace zq::test;

namespace {

const QByteArray kAck = "211\tCommand OK\r\n";
constexpr int kLineMs = 30000; // bound of one reply

const QByteArray kIngramReply =
    "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n<Result><MatchingRecs>1</MatchingRecs>"
    "<PubListPrice>1234.5</PubListPrice><PubDate>092007</PubDate><Discount>REG</Discount><Stock>"
    "<NV><OnHand>1500</OnHand><OnOrder>2</OnOrder></NV><TN><OnHand>0</OnHand><OnOrder>12</OnOrder></TN>"
    "</Stock></Result>";

// One request of the host. With a file, the host's sz sends it once the bridge has
// acknowledged, and the reply is the acknowledgement and the final line.
struct Step {
    const char* name;
    QByteArray request;
    QByteArray replyEnd; // the reply is complete when it ends so
    QByteArray file;     // content sz sends; empty: no transfer
};

const QList<Step>& steps()
{
    static const QList<Step> table{
        {"status code: missing parameters", "FT BC\r\n", "\r\n", {}},
        {"status code: unknown FT target", "FT QQ X.DAT\r\n", "\r\n", {}},
        {"stock lookup", "ST9781414318011\r\n", "COMPLETE\r\n", {}},
        // Each of its two requests ends by its own timer (4.5 s), long before the 60 s bound.
        {"sales rank, the service never answers", "SS9781414318011\r\n", "COMPLETE\r\n", {}},
        {"card payment", "C1 4111111111111111 1225 B C $25.00\r\n", "\r\n", {}},
        {"FT upload", "FT BC SALES.DAT\r\n", "\r\n", randomBytes(300000, 11)},
        {"ZMODEM receive to drive C", "FT GN IN.DAT\r\n", "\r\n", randomBytes(200000, 12)},
        {"after the transfers", "FT BC\r\n", "\r\n", {}},
    };
    return table;
}

// The settings both builds get (the FTP server's address is filled in), and the card
// processor's own key, which says it is installed (in live mode).
QString settingsHive(const QString& ftpAddress)
{
    return QStringLiteral("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ICVERIFY, Inc.\\ICVERIFY for Windows\\"
                          "Preferences\\Mode Section]\r\n\"Training\"=\"OFF\"\r\n\r\n"
                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEVO\\ZEVOQLN]\r\n"
                          "\"BC_LOGIN\"=\"till\"\r\n\"BC_PASSWORD\"=\"secret\"\r\n\"BC_FTP\"=\"%1\"\r\n"
                          "\"BC_DIRECTORY\"=\"/\"\r\n\"VERSION\"=\"NONE\"\r\n")
        .arg(ftpAddress);
}

// What one build answered, step by step, and what it left behind.
struct Session {
    QList<QByteArray> replies;
    QByteArray uploaded;   // the file the FT upload left on the FTP server
    QByteArray received;   // the file the ZMODEM receive left on drive C
    QString linkSettings;  // "(9600,n,8,1)" of the host-link status line
    QByteArray cardLog;    // what the card processor was asked
    QString stderrText;
};

// Where the grid's first rows are drawn in the window (below its caption and header).
constexpr int kRowsTop = 64;
constexpr int kRowsBottom = 100;
constexpr int kGridWidth = 520;

// xdotool's answer to args (the ids of the windows found, one per line).
QStringList xdotool(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForFinished(10000))
        return {};
    return QString::fromLatin1(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The id of the visible X window whose title is exactly title ("" when there is none).
QString windowNamed(const QString& title)
{
    return xdotool({"search", "--onlyvisible", "--name", QLatin1Char('^') + title + QLatin1Char('$')}).value(0);
}

// "X Y" of a window's top-left corner on the screen.
QPoint windowPosition(const QString& window)
{
    for (const QString& line : xdotool({"getwindowgeometry", window})) {
        const QString t = line.trimmed();
        if (t.startsWith(QLatin1String("Position:"))) {
            const QStringList xy = t.section(QLatin1Char(' '), 1, 1).split(QLatin1Char(','));
            return QPoint(xy.value(0).toInt(), xy.value(1).toInt());
        }
    }
    return {};
}

QString settingsOf(const QString& statusLine)
{
    return statusLine.mid(statusLine.lastIndexOf(QLatin1Char('(')));
}

const QString kSettingsKey = QStringLiteral("HKLM\\SOFTWARE\\ZEVO\\ZEVOQLN");
const QString kCardKey = QStringLiteral("HKLM\\SOFTWARE\\ICVERIFY, Inc.\\ICVERIFY for Windows\\Preferences\\Mode Section");
const QString kVirtualStoreCopy
    = QStringLiteral("HKCU\\Software\\Classes\\VirtualStore\\MACHINE\\SOFTWARE\\WOW6432Node\\ZEVO\\ZEVOQLN");
// The classes of the stand-in card processor (tests/windows/fakecard/register.sh).
const QString kInProcessCard = QStringLiteral("{27400187-BED2-4AAE-A5B0-830BD114440A}");
const QString kOutOfProcessCard = QStringLiteral("{27400187-BED2-4AAE-A5B0-830BD114440B}");

// Wine's reg tool in one registry view: "32" or "64".
int RunReg(const QStringList& args, const char* view, QByteArray* output = nullptr)
{
    return RunWine(QStringList{QStringLiteral("reg")} + args + QStringList{QStringLiteral("/reg:") + QLatin1String(view)},
                   60000, output);
}

// Removes a key from both views.
void DeleteKey(const QString& key)
{
    RunReg({"delete", key, "/f"}, "32");
    RunReg({"delete", key, "/f"}, "64");
}

// Points ICVERIFY.APPLICATION at a class of the stand-in card processor.
bool UseCardClass(const QString& clsid)
{
    return RunReg({"add", "HKCR\\ICVERIFY.APPLICATION\\CLSID", "/ve", "/t", "REG_SZ", "/d", clsid, "/f"}, "64") == 0;
}

// Stores settings (name, value pairs) in the 32-bit view, where the bridge reads them.
bool StoreSettings(const QList<QPair<QString, QString>>& values)
{
    for (const auto& [name, value] : values)
        if (RunReg({"add", kSettingsKey, "/v", name, "/t", "REG_SZ", "/d", value, "/f"}, "32") != 0)
            return false;
    return true;
}

// A resource of the exe (wrestool's --type), its raw bytes.
QByteArray exeResource(const QString& exe, int type)
{
    QProcess p;
    p.start(QStringLiteral("wrestool"), {QStringLiteral("-x"), QStringLiteral("--raw"),
                                         QStringLiteral("--type=%1").arg(type), exe});
    return p.waitForFinished(20000) ? p.readAllStandardOutput() : QByteArray();
}

QByteArray utf16(const QString& text)
{
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

} // namespace

class TestWine : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QProcess m_socat;
    QString m_hostDevice;
    QString m_driveC;
    ScriptedPeer m_ingram;
    QString m_ingramAddress;
    ScriptedPeer m_silent; // takes connections and never answers
    QString m_silentAddress;
    std::unique_ptr<FtpServerFixture> m_ftp;

    QString platformIni() const
    {
        return QStringLiteral("[hosts]\ningram=%1\nappalachian=127.0.0.1:1\nanchor=127.0.0.1:1\n"
                              "contentservice=127.0.0.1:1\nsalesdata=%2\ngiftcard=127.0.0.1:1\n")
            .arg(m_ingramAddress, m_silentAddress);
    }

    QString uploadedPath() const
    {
        return m_ftp->home() + QStringLiteral("/SALES_%1.dat").arg(QDate::currentDate().toString("yyyyMMdd"));
    }

    // Runs every step on the host line; takes what the upload and the receive left behind.
    void runSteps(HostTty& host, const QString& driveC, Session& s)
    {
        QTemporaryDir hostDir;
        for (const Step& step : steps()) {
            QFile::remove(uploadedPath());
            QByteArray reply;
            host.write(step.request);
            if (!step.file.isEmpty()) {
                // Byte by byte up to the acknowledgement: what follows it is sz's.
                reply = host.readLine(kLineMs);
                const QString name = QString::fromLatin1(step.request.split(' ').value(2)).trimmed();
                writeFile(hostDir.filePath(name), step.file);
                host.start(QStringLiteral("sz"), {QStringLiteral("-q"), name}, hostDir.path());
                const int exitCode = host.waitForEnd(60000);
                if (exitCode != 0)
                    reply += "(sz ended with " + QByteArray::number(exitCode) + ": "
                        + host.program()->readAllStandardError() + ")";
            }
            reply += host.readUntil(step.replyEnd, kLineMs);
            s.replies << reply;
            if (step.request.startsWith("FT BC "))
                s.uploaded = readFile(uploadedPath());
            if (step.request.startsWith("FT GN "))
                s.received = readFile(driveC + QStringLiteral("/IN.DAT"));
        }
    }

    void runLinux(Session& s)
    {
        BridgeProcess bridge;
        bridge.writeHive(settingsHive(m_ftp->address()) + QStringLiteral("\"BAUD\"=\"19200\"\r\n"));
        QDir().mkpath(bridge.driveC() + QStringLiteral("/Icverify/ICWin404"));
        bridge.writeIni(platformIni()
                        + QStringLiteral("[icverify]\ncommand=/usr/bin/python3 %1/tests/payments/fake_icverify.py %2\n")
                              .arg(qEnvironmentVariable("ZQ_SOURCE_DIR"), bridge.root() + QStringLiteral("/card.log")));
        QVERIFY(bridge.start({QStringLiteral("--port"), QStringLiteral("pty")}));
        const QString status = bridge.waitForStderr(QStringLiteral("host link open on"), 0);
        s.linkSettings = settingsOf(status);
        HostTty host(DeviceFromStatusLine(status));
        QVERIFY(host.isOpen());
        runSteps(host, bridge.driveC(), s);
        s.cardLog = readFile(bridge.root() + QStringLiteral("/card.log"));
        s.stderrText = bridge.stderrText();
        QCOMPARE(bridge.terminate(), 0);
    }

    void runWindows(Session& s)
    {
        // The settings: the same values imported into the registry, and BAUD put there by reg,
        // both in the 32-bit view.
        const QString regFile = m_dir.filePath(QStringLiteral("settings.reg"));
        QVERIFY(writeFile(regFile, settingsHive(m_ftp->address()).toLatin1()));
        DeleteKey(kSettingsKey);
        QCOMPARE(RunReg({"import", WindowsPath(regFile)}, "32"), 0);
        QVERIFY(StoreSettings({{"BAUD", "19200"}}));
        QDir().mkpath(m_driveC + QStringLiteral("/Icverify/ICWin404"));
        QFile::remove(m_driveC + QStringLiteral("/IN.DAT"));

        HostTty host(m_hostDevice);
        QVERIFY(host.isOpen());
        WineBridge bridge;
        bridge.writeIni(platformIni());
        qputenv("ZQ_FAKE_CARD_LOG", WindowsPath(bridge.root() + QStringLiteral("/card.log")).toLocal8Bit());
        QVERIFY2(bridge.start({QStringLiteral("--headless")}), qPrintable(bridge.stderrText()));
        const QString status = bridge.waitForStderr(QStringLiteral("host link open on"));
        QVERIFY2(status.contains(QLatin1String("\\\\.\\COM1")), qPrintable(status));
        s.linkSettings = settingsOf(status);
        runSteps(host, m_driveC, s);
        s.cardLog = readFile(bridge.root() + QStringLiteral("/card.log"));
        s.stderrText = bridge.stderrText();
        bridge.kill();
    }

    // One FT BC upload from the Windows build to the server at address (login and password of
    // TestAccount, into dir), with the platform.ini lines extra: the bridge's reply, and the
    // file the server got (empty when none).
    // The BC account of an upload: the folder as the server names it, and where that is on disk.
    struct Account {
        QString login = TestAccount::user();
        QString password = TestAccount::password();
        QString directory; // "": the folder on disk, for servers that show the whole file system
    };
    bool storeAccount(const QString& address, const QString& dir, const Account& account)
    {
        DeleteKey(kSettingsKey);
        return StoreSettings({{"BC_LOGIN", account.login},
                              {"BC_PASSWORD", account.password},
                              {"BC_FTP", address},
                              {"BC_DIRECTORY", account.directory.isEmpty() ? dir : account.directory}});
    }
    QByteArray uploadOnce(const QString& address, const QString& dir, const QString& extra, QByteArray* stored,
                          QString* stderrText)
    {
        return uploadOnce(address, dir, extra, stored, stderrText, Account{});
    }
    QByteArray uploadOnce(const QString& address, const QString& dir, const QString& extra, QByteArray* stored,
                          QString* stderrText, const Account& account)
    {
        if (!storeAccount(address, dir, account))
            return "(settings not stored)";
        HostTty host(m_hostDevice);
        WineBridge bridge;
        bridge.writeIni(platformIni() + extra);
        if (!bridge.start({QStringLiteral("--headless")}))
            return "(not started: " + bridge.stderrText().toLocal8Bit() + ")";
        QTemporaryDir hostDir;
        const QByteArray content = randomBytes(100000, 21);
        writeFile(hostDir.filePath(QStringLiteral("SALES.DAT")), content);
        host.write("FT BC SALES.DAT\r\n");
        QByteArray reply = host.readLine(kLineMs);
        host.start(QStringLiteral("sz"), {QStringLiteral("-q"), QStringLiteral("SALES.DAT")}, hostDir.path());
        host.waitForEnd(60000);
        reply += host.readUntil("\r\n", 60000);
        const QString name = QStringLiteral("SALES_%1.dat").arg(QDate::currentDate().toString("yyyyMMdd"));
        const QByteArray got = readFile(dir + QLatin1Char('/') + name);
        *stored = got == content ? got : QByteArray(got.isEmpty() ? "" : "(other bytes)");
        *stderrText = bridge.stderrText();
        return reply;
    }

    // The host's lines while the start-up stock request waits on its service (held until
    // answered), on a started bridge whose host line is host and activity log logPath: the
    // blank line sent then is drained silently once the request ends; the next request is
    // answered, and a second blank line gets the prompt. What the host read, in order.
    QByteArray blankLineDuringStartUp(HostTty& host, ScriptedPeer& held, const QString& logPath)
    {
        if (!QTest::qWaitFor([&] { return held.connectionCount() > 0; }, 60000))
            return "(no start-up request)";
        const qsizetype logged = readFile(logPath).count("\r\n");
        host.write("\r\n");
        ReplyAndClose(held.connection(0), kIngramReply);
        // The start-up request is in the log already; the blank line goes in once served.
        if (!QTest::qWaitFor([&] { return readFile(logPath).count("\r\n") > logged; }, 60000))
            return "(blank line not served)";
        host.write("FT BC\r\n");
        QByteArray read = host.readUntil("\r\n", kLineMs);
        host.write("\r\n");
        return read + host.readUntil("\r\n", kLineMs);
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("ZQ_WINDOWS_BUILD") || qEnvironmentVariableIsEmpty("WINEPREFIX"))
            QSKIP("run by scripts/test-windows, which names the Windows build and makes the Wine prefix");
        QVERIFY(m_dir.isValid());
        m_driveC = qEnvironmentVariable("WINEPREFIX") + QStringLiteral("/drive_c");

        // The host's tty and COM1's tty, joined.
        m_hostDevice = m_dir.filePath(QStringLiteral("host"));
        const QString com = m_dir.filePath(QStringLiteral("com1"));
        m_socat.start(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=") + m_hostDevice,
                                                QStringLiteral("pty,raw,echo=0,link=") + com});
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(m_hostDevice) && QFileInfo::exists(com); }, 10000));
        QVERIFY(MapComPort(QFileInfo(com).symLinkTarget()));

        m_ingramAddress = m_ingram.start();
        m_ingram.onData([](ScriptedPeer::Connection& c) {
            if (c.received.contains("\r\n\r\n"))
                ReplyAndClose(c, kIngramReply);
        });
        m_silentAddress = m_silent.start();
        m_ftp = std::make_unique<FtpServerFixture>(FtpServerFixture::Options{});
        QVERIFY2(m_ftp->start(), qPrintable(m_ftp->error()));
    }

    void cleanupTestCase()
    {
        m_socat.kill();
        m_socat.waitForFinished(5000);
    }

    // The request table on both builds: the Windows build answers every request with the
    // Linux build's bytes, and leaves the same files behind.
    void sameRepliesAsLinux()
    {
        Session linux;
        runLinux(linux);
        Session windows;
        runWindows(windows);

        QCOMPARE(windows.linkSettings, linux.linkSettings);
        QCOMPARE(linux.linkSettings, QStringLiteral("(19200,n,8,1)"));
        for (int i = 0; i < steps().size(); ++i) {
            const QByteArray name = steps()[i].name;
            QVERIFY2(windows.replies.value(i) == linux.replies.value(i),
                     name + "\nWindows: " + windows.replies.value(i).toHex(' ') + "\nLinux: "
                         + linux.replies.value(i).toHex(' ') + "\nWindows said: " + windows.stderrText.toLocal8Bit());
        }
        // A sanity check of the Linux side: the table's replies are the documented ones.
        const auto at = [](const char* name) {
            for (int i = 0; i < steps().size(); ++i)
                if (qstrcmp(steps()[i].name, name) == 0)
                    return i;
            return -1;
        };
        const int card = at("card payment");
        const int upload = at("FT upload");
        const int receive = at("ZMODEM receive to drive C");
        QCOMPARE(linux.replies.value(0), QByteArray("983\tCommand Missing Parameters\r\n"));
        QCOMPARE(linux.replies.value(card).left(8), QByteArray("210\tACK "));
        for (const Session* s : {&linux, &windows})
            QVERIFY2(s->cardLog.contains("\"C1\",\"4111111111111111\""), s->cardLog.constData());
        QCOMPARE(linux.replies.value(upload), kAck + "211\tTransmit OK\r\n");
        QCOMPARE(windows.uploaded, steps()[upload].file);
        QCOMPARE(linux.uploaded, steps()[upload].file);
        QCOMPARE(windows.received, steps()[receive].file);
        QCOMPARE(linux.received, steps()[receive].file);

        // The activity log is on C:\.
        const QByteArray log = readFile(m_driveC + QStringLiteral("/zevoqln.log"));
        QVERIFY2(log.contains("FT BC SALES.DAT"), log.right(400).constData());
    }

    // A blank host line sent while the start-up stock request still waits is drained, as
    // the first line that matches no command after start-up is, on both builds.
    void blankLineDuringStartUpRequest()
    {
        const QByteArray expected = "983\tCommand Missing Parameters\r\nREADY\r\n";
        {
            ScriptedPeer held;
            const QString address = held.start();
            BridgeProcess bridge;
            bridge.writeIni(QStringLiteral("[hosts]\ningram=%1\n").arg(address));
            QVERIFY(bridge.start({QStringLiteral("--port"), QStringLiteral("pty")}));
            HostTty host(DeviceFromStatusLine(bridge.waitForStderr(QStringLiteral("host link open on"), 0)));
            QVERIFY(host.isOpen());
            const QByteArray read = blankLineDuringStartUp(host, held, bridge.driveC() + QStringLiteral("/zevoqln.log"));
            QVERIFY2(read == expected, read + "\nLinux said: " + bridge.stderrText().toLocal8Bit());
            QCOMPARE(bridge.terminate(), 0);
        }
        ScriptedPeer held;
        const QString address = held.start();
        DeleteKey(kSettingsKey);
        HostTty host(m_hostDevice);
        QVERIFY(host.isOpen());
        WineBridge bridge;
        bridge.writeIni(QStringLiteral("[hosts]\ningram=%1\n").arg(address));
        QVERIFY2(bridge.start({QStringLiteral("--headless")}), qPrintable(bridge.stderrText()));
        const QByteArray read = blankLineDuringStartUp(host, held, m_driveC + QStringLiteral("/zevoqln.log"));
        QVERIFY2(read == expected, read + "\nWindows said: " + bridge.stderrText().toLocal8Bit());
    }

    // The window under a virtual X server: the tray icon opens it, its grid shows the
    // start-up stock reply, and its Exit button (with the confirmation) ends the program.
    void windowShowsAStockReply()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("ZQ_SCREENGRAB"))
            QSKIP("needs an X server (scripts/test-windows runs this test under Xvfb) and the screen grabber");
        WineBridge bridge;
        bridge.writeIni(platformIni());
        const int asked = m_ingram.connectionCount();
        QVERIFY(bridge.start({}, QString()));
        // The start-up request has asked the stock service; its reply is on the grid.
        QVERIFY2(QTest::qWaitFor([&] { return m_ingram.connectionCount() > asked; }, 60000),
                 qPrintable(bridge.stderrText()));
        QString tray;
        QVERIFY(QTest::qWaitFor([&] { return !(tray = windowNamed(QStringLiteral("Wine System Tray"))).isEmpty(); },
                                30000));

        // A double click on the icon (the first in Wine's tray window) shows the window.
        const QPoint icon = windowPosition(tray) + QPoint(10, 10);
        QString window;
        for (int attempt = 0; attempt < 5; ++attempt) {
            xdotool({"mousemove", QString::number(icon.x()), QString::number(icon.y()), "click", "--repeat", "2",
                     "--delay", "80", "1"});
            if (QTest::qWaitFor([&] { return !(window = windowNamed(QStringLiteral("ZEVO QLN"))).isEmpty(); }, 3000))
                break;
        }
        QVERIFY2(!window.isEmpty(), qPrintable(bridge.stderrText()));

        // The grid's rows under its header hold text once the window is drawn.
        const QPoint origin = windowPosition(window);
        const QString picture = m_dir.filePath(QStringLiteral("window.png"));
        const auto rowsDrawn = [&] {
            QImage screen;
            if (QProcess::execute(qEnvironmentVariable("ZQ_SCREENGRAB"), {picture}) != 0 || !screen.load(picture))
                return false;
            int dark = 0;
            for (int y = origin.y() + kRowsTop; y < origin.y() + kRowsBottom && y < screen.height(); ++y)
                for (int x = origin.x() + 5; x < origin.x() + kGridWidth && x < screen.width(); ++x)
                    dark += qGray(screen.pixel(x, y)) < 96;
            return dark > 100;
        };
        QVERIFY2(QTest::qWaitFor(rowsDrawn, 30000), qPrintable("no stock rows on the window: see " + picture));

        // Exit, then OK in the confirmation box; the program ends with status 0.
        xdotool({"windowactivate", "--sync", window});
        xdotool({"key", "--window", window, "alt+x"});
        QString box;
        QVERIFY(QTest::qWaitFor([&] { return !(box = windowNamed(QStringLiteral("Terminate"))).isEmpty(); }, 20000));
        xdotool({"windowactivate", "--sync", box});
        xdotool({"key", "--window", box, "Return"});
        QVERIFY(bridge.process().waitForFinished(30000));
        QCOMPARE(bridge.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(bridge.process().exitCode(), 0);
    }

    // The Windows program's resources, read from the PE: icon, version information and manifest.
    void exeResources()
    {
        const QString exe = WineBridge::programFolder() + QStringLiteral("/zevoqln.exe");
        QVERIFY2(!exeResource(exe, 14).isEmpty(), "no group icon");
        QVERIFY2(!exeResource(exe, 3).isEmpty(), "no icon images");

        const QByteArray version = exeResource(exe, 16);
        const QString cmake = QString::fromUtf8(readFile(qEnvironmentVariable("ZQ_SOURCE_DIR") + "/CMakeLists.txt"));
        const QString number = QRegularExpression(QStringLiteral("project\\(zevoqln VERSION ([0-9.]+)"))
                                   .match(cmake)
                                   .captured(1);
        QVERIFY(!number.isEmpty());
        for (const QString& text : {QStringLiteral("ProductName"), QStringLiteral("ZEVO QLN"),
                                    QStringLiteral("CompanyName"), QStringLiteral("ProductVersion"), number})
            QVERIFY2(version.contains(utf16(text)), qPrintable(text));

        const QByteArray manifest = exeResource(exe, 24);
        for (const char* text : {"level=\"asInvoker\"", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "PerMonitorV2"})
            QVERIFY2(manifest.contains(text), manifest.constData());
    }

    // A settings key that is missing while the user's VirtualStore holds a copy of it (as the
    // program this one replaces left it when it ran without administrator rights) is named.
    void virtualStoreCopyNamed()
    {
        DeleteKey(kSettingsKey);
        QCOMPARE(RunReg({"add", kVirtualStoreCopy, "/v", "BAUD", "/t", "REG_SZ", "/d", "2400", "/f"}, "64"), 0);
        const auto removeCopy = qScopeGuard([] { RunReg({"delete", kVirtualStoreCopy, "/f"}, "64"); });
        WineBridge bridge;
        QVERIFY(bridge.start({QStringLiteral("--settings")}, QString()));
        QVERIFY(bridge.process().waitForFinished(60000));
        QVERIFY2(bridge.stderrText().contains(
                     "HKEY_CURRENT_USER\\Software\\Classes\\VirtualStore\\MACHINE\\SOFTWARE\\WOW6432Node\\ZEVO\\ZEVOQLN"),
                 qPrintable(bridge.stderrText()));
    }

    // An install as tills have it: the settings and the card software's key written by 32-bit
    // programs (the 32-bit view only), the card object an out-of-process server whose class is
    // registered in the 32-bit view only. The bridge uses the settings, finds the card
    // software, puts no key into the 64-bit view; a card request the object holds is answered
    // 998 once [icverify] timeout has passed, and the next request gets a working object.
    void thirtyTwoBitInstall()
    {
        DeleteKey(kSettingsKey);
        DeleteKey(kCardKey);
        QVERIFY(StoreSettings({{"BAUD", "4800"}, {"SAN", "7654321"}}));
        QCOMPARE(RunReg({"add", kCardKey, "/v", "Training", "/t", "REG_SZ", "/d", "OFF", "/f"}, "32"), 0);
        QVERIFY(UseCardClass(kOutOfProcessCard));
        const auto inProcessAgain = qScopeGuard([] { UseCardClass(kInProcessCard); });
        QDir().mkpath(m_driveC + QStringLiteral("/Icverify/ICWin404"));

        HostTty host(m_hostDevice);
        QVERIFY(host.isOpen());
        WineBridge bridge;
        bridge.writeIni(platformIni() + QStringLiteral("[icverify]\ntimeout=10\n"));
        QVERIFY2(bridge.start({QStringLiteral("--headless")}), qPrintable(bridge.stderrText()));
        const QString status = bridge.waitForStderr(QStringLiteral("host link open on"));
        QCOMPARE(settingsOf(status), QStringLiteral("(4800,n,8,1)"));

        const QByteArray payment = "C1 4111111111111111 1225 B C $25.00\r\n";
        host.write(payment);
        QByteArray reply = host.readUntil("\r\n", kLineMs);
        QVERIFY2(reply.startsWith("210\tACK "), reply + "\n" + bridge.stderrText().toLocal8Bit());

        QElapsedTimer held;
        held.start();
        host.write("C1 HOLD\r\n");
        reply = host.readUntil("\r\n", 30000);
        const qint64 heldMs = held.elapsed();
        QVERIFY2(reply == "998\tCould not process transaction request\r\n", reply + "\n" + bridge.stderrText().toLocal8Bit());
        QVERIFY2(heldMs >= 9000 && heldMs < 12500, qPrintable(QString::number(heldMs)));

        host.write(payment);
        reply = host.readUntil("\r\n", kLineMs);
        QVERIFY2(reply.startsWith("210\tACK "), reply + "\n" + bridge.stderrText().toLocal8Bit());
        bridge.kill();

        QByteArray out;
        QCOMPARE(RunReg({"query", kSettingsKey, "/v", "SAN"}, "32", &out), 0);
        QVERIFY2(out.contains("7654321"), out.constData());
        // The defaults the bridge added are beside them; the 64-bit view has no key.
        QCOMPARE(RunReg({"query", kSettingsKey, "/v", "COMPORT"}, "32"), 0);
        QVERIFY(RunReg({"query", kSettingsKey}, "64") != 0);
    }

    // The card object's server process ends between sales (the stand-in's server ends once
    // QUIT's answer has been read, the object still held): the bridge sees it end, says so on
    // one stderr line and in its metrics file, and the next sale gets a fresh object, in a
    // fresh server. (The server revokes its class as it ends: under Wine, a server killed
    // outright leaves its class registered to the dead process, and no new server is started.)
    void outOfProcessCardServerEndIsNoticed()
    {
        DeleteKey(kCardKey);
        QCOMPARE(RunReg({"add", kCardKey, "/v", "Training", "/t", "REG_SZ", "/d", "OFF", "/f"}, "32"), 0);
        QVERIFY(UseCardClass(kOutOfProcessCard));
        const auto inProcessAgain = qScopeGuard([] { UseCardClass(kInProcessCard); });
        QDir().mkpath(m_driveC + QStringLiteral("/Icverify/ICWin404"));
        QTemporaryDir metrics;
        const QString prom = metrics.filePath(QStringLiteral("zevoqln.prom"));
        const auto processorUp = [&prom](const char* value) {
            return QTest::qWaitFor(
                [&] { return readFile(prom).contains(QByteArray("\nzevoqln_card_processor_up ") + value + '\n'); },
                30000);
        };

        HostTty host(m_hostDevice);
        QVERIFY(host.isOpen());
        WineBridge bridge;
        bridge.writeIni(platformIni() + QStringLiteral("[metrics]\ndir=") + WindowsPath(metrics.path()) + "\n");
        QVERIFY2(bridge.start({QStringLiteral("--headless")}), qPrintable(bridge.stderrText()));
        QVERIFY2(processorUp("1"), qPrintable(bridge.stderrText()));

        host.write("C1 QUIT\r\n");
        QCOMPARE(host.readUntil("\r\n", kLineMs), QByteArray("210\tACK \"C1\",\"QUIT\",\"\",\"\",\"\",\"\",\"\"\r\n"));
        const QString said = bridge.waitForStderr(QStringLiteral("card processor: the card processor's server has ended"));
        QVERIFY2(said.contains(QLatin1String("; the next card request starts a fresh one")), qPrintable(bridge.stderrText()));
        QVERIFY2(processorUp("0"), qPrintable(bridge.stderrText()));

        host.write("C1 NEXT\r\n");
        const QByteArray next = host.readUntil("\r\n", kLineMs);
        QVERIFY2(next == "210\tACK \"C1\",\"NEXT\",\"\",\"\",\"\",\"\",\"\"\r\n", next + "\n" + bridge.stderrText().toLocal8Bit());
        QVERIFY2(processorUp("1"), qPrintable(bridge.stderrText()));
        QCOMPARE(bridge.stderrText().count(QLatin1String("server has ended")), 1);
        bridge.kill();
    }

    // SFTP from the Windows build (libcurl with libssh2) to the OpenSSH server the Linux tests
    // use: an ed25519 host key in [ssh] known_hosts, a password login and an ed25519 key.
    void sftpUpload_data()
    {
        QTest::addColumn<bool>("withKey");
        QTest::newRow("password") << false;
        QTest::newRow("ed25519 key from [ssh] identity") << true;
    }
    void sftpUpload()
    {
        QFETCH(bool, withKey);
        SshdFixture server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        const QString knownHosts = m_dir.filePath(QStringLiteral("known_hosts"));
        QVERIFY(writeFile(knownHosts, server.knownHostsLine(true).toUtf8()));
        QString ini = QStringLiteral("[ssh]\nknown_hosts=%1\n").arg(WindowsPath(knownHosts));
        if (withKey) {
            const QString identity = server.makeIdentity();
            QVERIFY2(!identity.isEmpty(), qPrintable(server.error()));
            ini += QStringLiteral("identity=%1\n").arg(WindowsPath(identity));
        }
        QByteArray stored;
        QString said;
        const QByteArray reply = uploadOnce(server.address(), server.home(), ini, &stored, &said);
        QVERIFY2(reply == kAck + "211\tTransmit OK\r\n", reply + "\n" + said.toLocal8Bit());
        QCOMPARE(stored.size(), 100000);
    }

    // FTPS from the Windows build (Schannel) to vsftpd, its certificate (for localhost and
    // 127.0.0.1) issued by a CA of the run: trusted through [tls] cafile, which on Windows is
    // given together with the Windows root stores (a server named by IP address has its
    // certificate checked before the login and libcurl pinned to its key); or through the
    // machine's ROOT store, where an administrator puts a CA for Windows to trust; or not at all.
    // Without a CA file Schannel checks the server itself, and Wine's accepts any certificate:
    // the ROOT store rows show only that such an upload runs.
    void ftpsUpload_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("trust"); // "cafile", "other cafile" (another CA's), "root store" or "none"
        QTest::addColumn<QByteArray>("reply");
        const QByteArray ok = kAck + "211\tTransmit OK\r\n";
        QTest::newRow("by name, [tls] cafile") << "localhost" << "cafile" << ok;
        QTest::newRow("by IP address, [tls] cafile") << "127.0.0.1" << "cafile" << ok;
        QTest::newRow("by IP address, another CA in [tls] cafile")
            << "127.0.0.1" << "other cafile" << kAck + "992\tCertificate of 127.0.0.1:%PORT% not trusted";
        QTest::newRow("by name, CA in the ROOT store") << "localhost" << "root store" << ok;
        QTest::newRow("by IP address, CA in the ROOT store") << "127.0.0.1" << "root store" << ok;
        QTest::newRow("by name, CA trusted nowhere")
            << "localhost" << "none" << kAck + "992\tCertificate of localhost:%PORT% not trusted";
    }
    void ftpsUpload()
    {
        QFETCH(QString, host);
        QFETCH(QString, trust);
        QFETCH(QByteArray, reply);
        VsftpdFixture::Options options;
        options.requireSessionReuse = false;
        VsftpdFixture server(options);
        QVERIFY2(server.start(), qPrintable(server.error()));
        const QString address = QString(server.address()).replace(QLatin1String("127.0.0.1"), host);
        reply.replace("%PORT%", address.section(QLatin1Char(':'), -1).toLatin1());
        QString ini;
        VsftpdFixture other; // for its CA
        if (trust == QLatin1String("other cafile"))
            QVERIFY2(other.start(), qPrintable(other.error()));
        if (trust.endsWith(QLatin1String("cafile")))
            ini = QStringLiteral("[tls]\ncafile=%1\n").arg(WindowsPath((trust == "cafile" ? server : other).caFile()));
        if (trust == QLatin1String("root store")) {
            const QString tool = qEnvironmentVariable("ZQ_WINDOWS_BUILD") + QStringLiteral("/tests/windows/rootstore/add_root_cert.exe");
            QByteArray out;
            const int status = RunWine({tool, WindowsPath(server.caFile())}, 120000, &out);
            QVERIFY2(status == 0, qPrintable(QStringLiteral("add_root_cert: status %1 (-1: crashed or no end within 120 s): %2")
                                                  .arg(status).arg(QString::fromLocal8Bit(out))));
        }
        QByteArray stored;
        QString said;
        const QByteArray got = uploadOnce(address, server.home(), ini, &stored, &said);
        if (trust == QLatin1String("none"))
            QEXPECT_FAIL("", "Wine's Schannel does not check a server's certificate itself: without a CA file, "
                             "libcurl leaves that to it, and any certificate is accepted", Abort);
        QVERIFY2(got.startsWith(reply), got + "\n" + said.toLocal8Bit());
        QCOMPARE(stored.size(), reply.endsWith("Transmit OK\r\n") ? 100000 : 0);
    }

    // ProFTPD at its defaults demands that each FTPS data connection resume the control
    // connection's TLS session, which Wine's Schannel never does: the server answers 425 and
    // ends the data connection, and libcurl, which reads no reply once that connection has
    // broken, reports the broken connection. The host, stderr and --check (which lists the
    // folder over a data connection) get that, and the server setting it comes from.
    void ftpsToServerDemandingSessionReuse()
    {
        ProftpdFixture server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        const QString ini = QStringLiteral("[tls]\ncafile=%1\n").arg(WindowsPath(server.caFile()));
        const Account account{server.user(), server.password(), QStringLiteral("/")};
        const QString note = QStringLiteral(": the server ended the data connection; a server that demands TLS session "
                                            "reuse on data connections does so when they do not resume the login's session "
                                            "(ProFTPD: TLSOptions NoSessionReuseRequired; vsftpd: require_ssl_reuse=NO)");
        QVERIFY(storeAccount(server.ftpsAddress(), server.home(), account));
        WineBridge machine; // its root only
        machine.writeIni(platformIni() + ini);
        QProcess check;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("WINEPATH"));
        check.setProcessEnvironment(env);
        check.start(QStringLiteral("/usr/lib/wine/wine64"), {WineBridge::programFolder() + QStringLiteral("/zevoqln.exe"),
                                                            QStringLiteral("--root"), WindowsPath(machine.root()),
                                                            QStringLiteral("--check")});
        QVERIFY(check.waitForFinished(90000));
        const QStringList lines = QString::fromLocal8Bit(check.readAllStandardOutput()).split(QLatin1Char('\n'));
        const QString bc = lines.filter(QRegularExpression(QStringLiteral("^BC "))).value(0).trimmed();
        QVERIFY2(bc.startsWith(QStringLiteral("BC FAIL %1: ").arg(server.ftpsAddress())) && bc.endsWith(note), qPrintable(bc));
        QByteArray stored;
        QString said;
        const QByteArray got = uploadOnce(server.ftpsAddress(), server.home(), ini, &stored, &said, account);
        QVERIFY2(got.startsWith(kAck + "992\t") && got.endsWith(note.toLatin1() + "\r\n"), got + "\n" + said.toLocal8Bit());
        QVERIFY2(said.contains(note), qPrintable(said));
        QCOMPARE(stored, QByteArray());

    }

    // The metrics file lands in the folder platform.ini [metrics] dir names as a Windows
    // path, whole (the rename over the previous file works on Windows too) and with LF lines.
    void metricsFileWhereIniPoints()
    {
        QTemporaryDir folder;
        WineBridge bridge;
        bridge.writeIni(platformIni() + QStringLiteral("[metrics]\ndir=") + WindowsPath(folder.path()) + "\n");
        QVERIFY2(bridge.start({QStringLiteral("--headless")}), qPrintable(bridge.stderrText()));
        const QString file = folder.filePath(QStringLiteral("zevoqln.prom"));
        // Written at start, then again after the host link opened.
        QVERIFY2(QTest::qWaitFor([&] { return readFile(file).contains("\nzevoqln_host_link_up 1\n"); }, 30000),
                 qPrintable(bridge.stderrText()));
        const QByteArray text = readFile(file);
        QVERIFY(text.contains("\nzevoqln_up 1\n"));
        QVERIFY(text.contains("\nzevoqln_host_link_opens_total 1\n"));
        QVERIFY(!text.contains('\r'));
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("zevoqln.prom")});
        bridge.kill();
    }

    // --set stores a checked value in the registry, where reg finds it; a bad one is refused.
    void setWritesTheRegistry()
    {
        WineBridge bridge;
        QVERIFY(bridge.start({QStringLiteral("--set"), QStringLiteral("BAUD=38400"), QStringLiteral("--set"),
                              QStringLiteral("SAN=1234567")},
                             QString()));
        QVERIFY(bridge.process().waitForFinished(60000));
        QCOMPARE(bridge.process().exitCode(), 0);
        QByteArray out;
        QCOMPARE(RunReg({"query", kSettingsKey, "/v", "BAUD"}, "32", &out), 0);
        QVERIFY2(out.contains("38400"), out.constData());
        QCOMPARE(RunReg({"query", kSettingsKey, "/v", "SAN"}, "32", &out), 0);
        QVERIFY2(out.contains("1234567"), out.constData());

        WineBridge refused;
        QVERIFY(refused.start({QStringLiteral("--set"), QStringLiteral("BAUD=fast")}, QString()));
        QVERIFY(refused.process().waitForFinished(60000));
        QCOMPARE(refused.process().exitCode(), 2);
        QVERIFY2(refused.stderrText().contains(QLatin1String("nothing changed")), qPrintable(refused.stderrText()));
        const int rc = RunReg({"query", kSettingsKey, "/v", "BAUD"}, "32", &out);
        QVERIFY2(rc == 0 && out.contains("38400"), qPrintable(QString::number(rc) + ": " + QString::fromLocal8Bit(out)));
    }

    // --check counts COM1 as in place while the bridge holds it (the event its link keeps),
    // and opens a port the bridge does not hold itself: one that is not there fails, named.
    void checkFindsThePortTheBridgeHolds()
    {
        WineBridge bridge;
        bridge.writeIni(platformIni());
        QVERIFY2(bridge.start({QStringLiteral("--headless")}), qPrintable(bridge.stderrText()));
        const auto portLine = [&](const QStringList& extra) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.remove(QStringLiteral("WINEPATH"));
            p.setProcessEnvironment(env);
            p.start(QStringLiteral("/usr/lib/wine/wine64"), QStringList{WineBridge::programFolder() + QStringLiteral("/zevoqln.exe"),
                                                                        QStringLiteral("--root"), WindowsPath(bridge.root()),
                                                                        QStringLiteral("--check")}
                                                                + extra);
            return p.waitForFinished(90000) ? QString::fromLocal8Bit(p.readAllStandardOutput()).section('\n', 0, 0).trimmed()
                                            : QStringLiteral("(no end)");
        };
        const QString held = portLine({});
        QVERIFY2(held.startsWith(QLatin1String("PORT ok (\\\\.\\COM1 in use by the bridge running as process ")),
                 qPrintable(held));
        const QString other = portLine({QStringLiteral("--port"), QStringLiteral("COM200")});
        QVERIFY2(other.startsWith(QLatin1String("PORT FAIL COM200: ")), qPrintable(other));
        bridge.kill();
    }

    // --set reaches a running Windows bridge through its reload event. On a till's first run,
    // before the machine root exists, it says only that no bridge runs.
    void setReloadsTheRunningBridge()
    {
        const auto set = [](const QString& root, const QString& assignment) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.remove(QStringLiteral("WINEPATH"));
            p.setProcessEnvironment(env);
            p.start(QStringLiteral("/usr/lib/wine/wine64"), {WineBridge::programFolder() + QStringLiteral("/zevoqln.exe"),
                                                            QStringLiteral("--root"), WindowsPath(root),
                                                            QStringLiteral("--set"), assignment});
            const bool ended = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit;
            return std::make_pair(ended ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAllStandardError()));
        };
        const QString missing = m_dir.filePath(QStringLiteral("ProgramData/ZEVOQLN"));
        const auto [firstStatus, firstSaid] = set(missing, QStringLiteral("SAN=1111111"));
        QCOMPARE(firstStatus, 0);
        QVERIFY2(firstSaid.contains(QStringLiteral("no bridge runs on")) && !firstSaid.contains(QStringLiteral("lock"))
                     && !firstSaid.contains(QStringLiteral("restart it")),
                 qPrintable(firstSaid));

        WineBridge bridge;
        bridge.writeIni(platformIni());
        QVERIFY2(bridge.start({QStringLiteral("--headless")}), qPrintable(bridge.stderrText()));
        const auto [status, said] = set(bridge.root(), QStringLiteral("SAN=7654321"));
        QCOMPARE(status, 0);
        QVERIFY2(said.contains(QStringLiteral("asked the bridge running as process")), qPrintable(said));
        QVERIFY2(!bridge.waitForStderr(QStringLiteral("settings reloaded")).isEmpty(), qPrintable(bridge.stderrText()));
        bridge.kill();
    }
};

QTEST_GUILESS_MAIN(TestWine)
#include "tst_wine.moc"
