// The ICVerify bridge in a temporary machine root: installation directory and mode detection,
// the card request strings, and card commands relayed to the fake processor program.
#include "payments/ICVerifyBridge.h"
#include "platform/MachineRoot.h"
#include "platform/Registry.h"

#include "support/StderrCapture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>

using namespace zq;

namespace {

// This is the start of a REGEDIT4 hive up to the mode key's header line. Tests append a Training
// value line to it, or leave it bare for the "no training value" case.
const QByteArray kModeBlock =
    "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ICVERIFY, Inc.\\ICVERIFY for Windows\\Preferences\\Mode Section]\r\n";
// This is the request expected first from a processor started by liveBridge. It carries the "I1"
// command with /e naming the ICWin420 folder and /p naming its icverify.set, and no /DD because
// Training is OFF.
const QString kLive420 = QStringLiteral("\"I1\",\"/e C:\\Icverify\\ICWin420 /p C:\\Icverify\\ICWin420\\icverify.set\"");

// One line of processor.log, split at its first blank: the pid of the fake processor that wrote it
// and the request text it received. Equal pids show that one process served both requests.
struct LogLine {
    QString pid;
    QString request;
};

} // namespace

class TestICVerifyBridge : public QObject {
    Q_OBJECT
private slots:
    void init();
    void installDirectory_data();
    void installDirectory();
    void mode_data();
    void mode();
    void startRequestNamesDirAndMode_data();
    void startRequestNamesDirAndMode();
    void cardRequest_data();
    void cardRequest();
    void answerComesBackAs210();
    void progressTextIsShown();
    void failedCallAnswers998AndNextStartsFresh_data();
    void failedCallAnswers998AndNextStartsFresh();
    void endBetweenRequestsIsNoticedAndNextStartsFresh_data();
    void endBetweenRequestsIsNoticedAndNextStartsFresh();
    void activationDuringCallKeepsTheObject();
    void noProcessorMeansNotInstalled_data();
    void noProcessorMeansNotInstalled();
    void noModeKeyMeansNotInstalled();

private:
    void setHive(const QByteArray& text) const;
    void makeDirs(const QStringList& versions) const;
    std::unique_ptr<ICVerifyBridge> bridge(const QString& iniText);
    std::unique_ptr<ICVerifyBridge> liveBridge(const QString& timeout = QStringLiteral("30"));
    QList<LogLine> processorLog() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MachineRoot> m_root;
    std::unique_ptr<Registry> m_reg;
};

// Qt calls init before every test function and every data row. Each run therefore gets a new
// temporary root, machine root and registry opened on it, and assigning the unique_ptrs frees the
// previous run's objects.
void TestICVerifyBridge::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_root = std::make_unique<MachineRoot>(m_dir->path());
    m_reg = Registry::open(*m_root);
}

// This replaces the whole hive file at hivePath(). Truncate keeps a shorter text from leaving
// older bytes behind. noModeKeyMeansNotInstalled calls it after the bridge exists and expects
// Activate to see the new contents.
void TestICVerifyBridge::setHive(const QByteArray& text) const
{
    QFile f(m_root->hivePath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// Each version v becomes a folder Icverify/ICWinv on drive C. For example, {"404","410"} makes
// ICWin404 and ICWin410, and a QVERIFY failure inside aborts the calling test.
void TestICVerifyBridge::makeDirs(const QStringList& versions) const
{
    for (const QString& v : versions)
        QVERIFY(QDir().mkpath(m_root->driveC() + "/Icverify/ICWin" + v));
}

// The bridge shares this test's root and registry, with settings parsed from iniText. An empty
// text gives no [icverify] section, which the mode test and the "no command configured" row rely
// on.
std::unique_ptr<ICVerifyBridge> TestICVerifyBridge::bridge(const QString& iniText)
{
    return std::make_unique<ICVerifyBridge>(*m_root, *m_reg, PlatformIni::parse(iniText));
}

// With Training OFF and only version 420 present, the start request is exactly kLive420. The
// command runs the fake processor under python3 with the log path as its argument. The timeout
// text goes into the ini, and tests that expect a hang to fail pass "1" so that it fails after one
// second.
std::unique_ptr<ICVerifyBridge> TestICVerifyBridge::liveBridge(const QString& timeout)
{
    setHive(kModeBlock + "\"Training\"=\"OFF\"\r\n");
    makeDirs({QStringLiteral("420")});
    return bridge(QStringLiteral("[icverify]\ncommand=/usr/bin/python3 \"%1\" \"%2\"\ntimeout=%3\n")
                      .arg(QStringLiteral(ZQ_FAKE_PROCESSOR), m_dir->filePath("processor.log"), timeout));
}

// A missing log gives an empty list, which the tests read as "no processor was ever started". The
// empty piece after the final newline is dropped by the blank check.
QList<LogLine> TestICVerifyBridge::processorLog() const
{
    QList<LogLine> lines;
    QFile f(m_dir->filePath("processor.log"));
    if (!f.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        // `blank > 0` keeps only lines with a non-empty pid before the first blank. An index of -1
        // (no blank) or 0 (blank first) drops the line.
        const qsizetype blank = raw.indexOf(' ');
        if (blank > 0)
            lines.append({QString::fromLatin1(raw.left(blank)), QString::fromLatin1(raw.mid(blank + 1))});
    }
    return lines;
}

// The highest present version among 403, 404, 410 and 420 wins: 404 with 410 gives ICWin410, and
// any set containing 420 gives ICWin420. With nothing present the answer is still ICWin403.
void TestICVerifyBridge::installDirectory_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("dir");
    QTest::newRow("none: 403 whether or not it exists") << QStringList{} << "C:\\Icverify\\ICWin403";
    QTest::newRow("403") << QStringList{"403"} << "C:\\Icverify\\ICWin403";
    QTest::newRow("404") << QStringList{"404"} << "C:\\Icverify\\ICWin404";
    QTest::newRow("410 only") << QStringList{"410"} << "C:\\Icverify\\ICWin410";
    QTest::newRow("404 and 410") << QStringList{"404", "410"} << "C:\\Icverify\\ICWin410";
    QTest::newRow("404 and 420") << QStringList{"404", "420"} << "C:\\Icverify\\ICWin420";
    QTest::newRow("all") << QStringList{"403", "404", "410", "420"} << "C:\\Icverify\\ICWin420";
    QTest::newRow("case differs") << QStringList{"420"} << "C:\\Icverify\\ICWin403";
}

void TestICVerifyBridge::installDirectory()
{
    QFETCH(QStringList, present);
    QFETCH(QString, dir);
    // This row ignores its present column and creates the parent in lower case,
    // "icverify/ICWin420". The expected fallback to ICWin403 shows that the parent folder name is
    // matched with its case.
    if (QString(QTest::currentDataTag()) == QLatin1String("case differs"))
        QVERIFY(QDir().mkpath(m_root->driveC() + "/icverify/ICWin420"));
    else
        makeDirs(present);
    QCOMPARE(FindICVerifyDir(*m_root), dir);
}

// With no Mode Section key the mode is NotInstalled. Training selects Training mode only as the
// string "ON": "on", a dword or a missing value all mean Live. Key and value names match
// regardless of case, as the last row shows.
void TestICVerifyBridge::mode_data()
{
    QTest::addColumn<QByteArray>("hive");
    QTest::addColumn<int>("mode");
    QTest::newRow("no key") << QByteArray("REGEDIT4\r\n") << int(ICVerifyMode::NotInstalled);
    QTest::newRow("training ON") << kModeBlock + "\"Training\"=\"ON\"\r\n" << int(ICVerifyMode::Training);
    QTest::newRow("training on in lower case is live") << kModeBlock + "\"Training\"=\"on\"\r\n" << int(ICVerifyMode::Live);
    QTest::newRow("training OFF") << kModeBlock + "\"Training\"=\"OFF\"\r\n" << int(ICVerifyMode::Live);
    QTest::newRow("no training value") << kModeBlock << int(ICVerifyMode::Live);
    QTest::newRow("training as a number") << kModeBlock + "\"Training\"=dword:00000001\r\n" << int(ICVerifyMode::Live);
    QTest::newRow("key name in other case")
        << QByteArray("REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\ICVerify, Inc.\\ICVerify for Windows\\"
                      "Preferences\\Mode Section]\r\n\"TRAINING\"=\"ON\"\r\n")
        << int(ICVerifyMode::Training);
}

void TestICVerifyBridge::mode()
{
    QFETCH(QByteArray, hive);
    QFETCH(int, mode);
    setHive(hive);
    // The mode is cast to int because the data column stores the enum as int.
    QCOMPARE(int(bridge(QString())->GetICVerifyMode()), mode);
}

// The start arguments are /e with the install folder, then /p with that folder's icverify.set, and
// " /DD" is appended only in training mode. With 404 and 410 present the folder is ICWin410.
void TestICVerifyBridge::startRequestNamesDirAndMode_data()
{
    QTest::addColumn<QByteArray>("training");
    QTest::addColumn<QString>("startArgs");
    QTest::newRow("live") << QByteArray("OFF")
                          << "/e C:\\Icverify\\ICWin410 /p C:\\Icverify\\ICWin410\\icverify.set";
    QTest::newRow("training") << QByteArray("ON")
                              << "/e C:\\Icverify\\ICWin410 /p C:\\Icverify\\ICWin410\\icverify.set /DD";
}

void TestICVerifyBridge::startRequestNamesDirAndMode()
{
    QFETCH(QByteArray, training);
    QFETCH(QString, startArgs);
    setHive(kModeBlock + "\"Training\"=\"" + training + "\"\r\n");
    makeDirs({QStringLiteral("404"), QStringLiteral("410")});
    auto b = bridge(QStringLiteral("[icverify]\ncommand=/usr/bin/python3 \"%1\" \"%2\"\n")
                        .arg(QStringLiteral(ZQ_FAKE_PROCESSOR), m_dir->filePath("processor.log")));
    // Activate starts the processor and sends the "I1" start request. A log of exactly one line
    // shows that nothing else was sent.
    b->Activate();
    QVERIFY(b->bICV());
    QCOMPARE(b->sICVStartArgs(), startArgs);
    const auto log = processorLog();
    QCOMPARE(log.size(), 1);
    QCOMPARE(log.at(0).request, QStringLiteral("\"I1\",\"%1\"").arg(startArgs));
}

// The line splits at runs of spaces only, so a tab stays inside its token. The first seven tokens
// become quoted, comma-separated fields, padded with empty fields up to seven, and later tokens
// are dropped. The command word is sent as typed. The sixth field loses its $ in "$25.00" but
// keeps it in "$5", and a $ in any other field stays.
void TestICVerifyBridge::cardRequest_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("request");
    QTest::newRow("seven tokens, dollar dropped")
        << "C1 A B C D $25.00 E" << R"("C1","A","B","C","D","25.00","E")";
    QTest::newRow("five tokens: two empty fields") << "C1 A B C D" << R"("C1","A","B","C","D","","")";
    QTest::newRow("extra blanks skipped") << "C2   A  B C    D  12.00   E" << R"("C2","A","B","C","D","12.00","E")";
    QTest::newRow("short dollar amount kept") << "C3 A B C D $5 E" << R"("C3","A","B","C","D","$5","E")";
    QTest::newRow("dollar only in the amount field") << "C5 $AB B C D 1.00 $EF" << R"("C5","$AB","B","C","D","1.00","$EF")";
    QTest::newRow("tokens after the seventh ignored") << "C6 A B C D 1 E F G" << R"("C6","A","B","C","D","1","E")";
    QTest::newRow("command word as sent") << "cRx A" << R"("cRx","A","","","","","")";
    QTest::newRow("command only") << "CR" << R"("CR","","","","","","")";
    QTest::newRow("trailing blanks") << "C1 A   " << R"("C1","A","","","","","")";
    QTest::newRow("tab is not a blank") << "C1 A\tB C" << "\"C1\",\"A\tB\",\"C\",\"\",\"\",\"\",\"\"";
}

void TestICVerifyBridge::cardRequest()
{
    QFETCH(QString, line);
    QFETCH(QString, request);
    QCOMPARE(BuildCardRequest(line), request);
}

// A successful call answers code 210 with the processor's reply, which the fake forms as "ACK "
// plus the request. The log shows the I1 start and then the card request, both from one pid, so a
// single process served them.
void TestICVerifyBridge::answerComesBackAs210()
{
    auto b = liveBridge();
    b->Activate();
    QVERIFY(b->bICV());
    const StatusRow row = b->CardCommand(QStringLiteral("C1 4111111111111111 1225 X Y $25.00 Z"));
    const QString request = QStringLiteral(R"("C1","4111111111111111","1225","X","Y","25.00","Z")");
    QCOMPARE(b->sICVRequest(), request);
    QCOMPARE(row, (StatusRow{QStringLiteral("210"), QStringLiteral("ACK ") + request}));

    const auto log = processorLog();
    QCOMPARE(log.size(), 2);
    QCOMPARE(log.at(0).request, kLive420);
    QCOMPARE(log.at(1).request, request);
    QCOMPARE(log.at(1).pid, log.at(0).pid);
}

// For the "NOISE" request the fake processor reports "Dialing" and then "Approved". The text may
// arrive after CardCommand returns, hence the retrying compare of up to 10 s, while the spy's
// first signal must carry the earlier text.
void TestICVerifyBridge::progressTextIsShown()
{
    auto b = liveBridge();
    b->Activate();
    QSignalSpy spy(b.get(), &ICVerifyBridge::progressStringChanged);
    QCOMPARE(b->CardCommand(QStringLiteral("C1 NOISE")).code, QStringLiteral("210"));
    QTRY_COMPARE_WITH_TIMEOUT(b->txtProgressString(), QStringLiteral("Approved"), 10000);
    QCOMPARE(spy.first().first().toString(), QStringLiteral("Dialing"));

    b->Activate(); // a new start clears the box
    QCOMPARE(b->txtProgressString(), QString());
}

// There are two ways a call can fail. "HANG" gets no answer within the one-second timeout, and
// "EXIT" makes the processor quit mid-call.
void TestICVerifyBridge::failedCallAnswers998AndNextStartsFresh_data()
{
    QTest::addColumn<QString>("failing");
    QTest::newRow("no answer in time") << QStringLiteral("C1 HANG");
    QTest::newRow("processor exits") << QStringLiteral("C1 EXIT");
}

void TestICVerifyBridge::failedCallAnswers998AndNextStartsFresh()
{
    QFETCH(QString, failing);
    auto b = liveBridge(QStringLiteral("1"));
    b->Activate();
    QVERIFY(b->processorUp());
    // The spy starts after Activate, so it counts only later changes: one when the failed
    // processor goes down and a second when the next call starts a new one.
    QSignalSpy up(b.get(), &ICVerifyBridge::processorUpChanged);
    // A failed call answers 998 with this fixed text. bICV stays true, so the bridge still counts
    // as installed and restarts the processor on the next call instead of answering 995.
    QCOMPARE(b->CardCommand(failing),
             (StatusRow{QStringLiteral("998"), QStringLiteral("Could not process transaction request")}));
    QVERIFY(b->bICV());
    QVERIFY(!b->processorUp());
    QCOMPARE(up.size(), 1);

    const StatusRow next = b->CardCommand(QStringLiteral("C1 A"));
    QCOMPARE(next.code, QStringLiteral("210"));
    QVERIFY(b->processorUp());
    QCOMPARE(up.size(), 2);
    // The failed request went out once, to the first processor: it is never sent again.
    const auto log = processorLog();
    QCOMPARE(log.size(), 4);
    QCOMPARE(log.at(2).request, kLive420); // the fresh processor is started with I1 first
    QVERIFY(log.at(2).pid != log.at(0).pid);
    QCOMPARE(log.at(3).pid, log.at(2).pid);
    QCOMPARE(log.at(3).request, QStringLiteral(R"("C1","A","","","","","")"));
}

// A processor that ends with no request waiting (killed while idle, or ending right after an
// answer) is noticed at once: processorUp turns false with one stderr line, and the next card
// request starts a fresh processor with "I1" and is served by it.
void TestICVerifyBridge::endBetweenRequestsIsNoticedAndNextStartsFresh_data()
{
    QTest::addColumn<QString>("last");     // the last request the first processor answers
    QTest::addColumn<bool>("kill");        // then SIGKILL it
    QTest::addColumn<QByteArray>("why");
    QTest::newRow("killed while idle") << QStringLiteral("C1 A") << true << QByteArray("ended by signal 9");
    QTest::newRow("ends after its answer") << QStringLiteral("C1 QUIT") << false << QByteArray("exited with status 4");
}

// The capture starts before the last answer so that the single stderr line about the end is
// caught, however soon after answering the processor ends.
void TestICVerifyBridge::endBetweenRequestsIsNoticedAndNextStartsFresh()
{
    QFETCH(QString, last);
    QFETCH(bool, kill);
    QFETCH(QByteArray, why);
    auto b = liveBridge();
    b->Activate();
    QSignalSpy up(b.get(), &ICVerifyBridge::processorUpChanged);
    test::StderrCapture capture;
    QCOMPARE(b->CardCommand(last).code, QStringLiteral("210"));
    // In the kill row the pid comes from the first log line, which was written by the only
    // processor started so far.
    if (kill)
        QCOMPARE(::kill(processorLog().first().pid.toInt(), SIGKILL), 0);
    // The end may already have been signalled by the time this line runs. Checking the count first
    // avoids waiting 10 s for a signal that has already come.
    QVERIFY(up.size() == 1 || up.wait(10000));
    QCOMPARE(up.first().first().toBool(), false);
    QVERIFY(!b->processorUp());
    QVERIFY(b->bICV());
    const QByteArray said = capture.take();
    QVERIFY2(said.startsWith("zevoqln: card processor: ") && said.count('\n') == 1 && said.contains(why),
             said.constData());

    QCOMPARE(b->CardCommand(QStringLiteral("C1 B")),
             (StatusRow{QStringLiteral("210"), QStringLiteral(R"(ACK "C1","B","","","","","")")}));
    QVERIFY(b->processorUp());
    QCOMPARE(up.size(), 2);
    const auto log = processorLog();
    QCOMPARE(log.size(), 4);
    QCOMPARE(log.at(2).request, kLive420);
    QVERIFY(log.at(2).pid != log.at(0).pid);
    QCOMPARE(log.at(3).pid, log.at(2).pid);
}

// The timer fires inside CardCommand's wait and calls Activate re-entrantly. The log staying at
// two lines shows that this Activate started no second processor. The bridge stays usable, and the
// following call, which restarts the processor, still answers 210.
void TestICVerifyBridge::activationDuringCallKeepsTheObject()
{
    auto b = liveBridge(QStringLiteral("1"));
    b->Activate();
    bool activated = false;
    // Fires while the call waits (at least the one-second timeout) for the hung processor.
    QTimer::singleShot(100, b.get(), [&] {
        b->Activate();
        activated = true;
    });
    QCOMPARE(b->CardCommand(QStringLiteral("C1 HANG")).code, QStringLiteral("998"));
    QVERIFY(activated);
    QCOMPARE(processorLog().size(), 2); // the activation started nothing
    QCOMPARE(b->CardCommand(QStringLiteral("C1 A")).code, QStringLiteral("210"));
}

// These are two ways to have no processor at all: no command in the ini, or a command path that
// cannot be started. Either way bICV is false and card commands answer 995.
void TestICVerifyBridge::noProcessorMeansNotInstalled_data()
{
    QTest::addColumn<QString>("ini");
    QTest::newRow("no command configured") << QString();
    QTest::newRow("command cannot start") << QStringLiteral("[icverify]\ncommand=/nonexistent/icverify\n");
}

void TestICVerifyBridge::noProcessorMeansNotInstalled()
{
    QFETCH(QString, ini);
    setHive(kModeBlock + "\"Training\"=\"OFF\"\r\n");
    auto b = bridge(ini);
    b->Activate();
    QVERIFY(!b->bICV());
    QCOMPARE(b->CardCommand(QStringLiteral("C1 A B")), (StatusRow{QStringLiteral("995"), QStringLiteral("ICVerify Not Installed")}));
}

// The hive is rewritten after liveBridge, so the mode key is gone when Activate runs. The request
// is still built and kept in sICVRequest, but the answer equals ICV_Missing() and the empty log
// shows no process was launched.
void TestICVerifyBridge::noModeKeyMeansNotInstalled()
{
    auto b = liveBridge();
    setHive("REGEDIT4\r\n");
    b->Activate();
    QVERIFY(!b->bICV());
    QCOMPARE(b->CardCommand(QStringLiteral("C1 A B")), ICVerifyBridge::ICV_Missing());
    QCOMPARE(b->sICVRequest(), QStringLiteral(R"("C1","A","B","","","","")"));
    QVERIFY(processorLog().isEmpty()); // nothing was started
}

QTEST_GUILESS_MAIN(TestICVerifyBridge)
#include "tst_icverifybridge.moc"
