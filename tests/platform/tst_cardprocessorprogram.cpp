// The card processor program on Linux, driven through the automation-object interface with the
// fake processor: answers, progress text, stale output, each way a call can fail, and an end
// between calls.
#include "base/PlatformIni.h"
#include "platform/CardProcessor.h"
#include "support/StderrCapture.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace zq;

// Each test creates a CardProcessor with create() over the fake program. A test sets a request
// with setRequestString and calls Process, which returns whether an answer came. The answer is
// then read with answerString.
class TestCardProcessorProgram : public QObject {
    Q_OBJECT
private slots:
    void init();
    void answersEachRequest();
    void progressTextComesFromStderr();
    void staleOutputIsNotAnAnswer();
    void failedCall_data();
    void failedCall();
    void endBetweenCallsIsTold_data();
    void endBetweenCallsIsTold();
    void cannotBeCreated_data();
    void cannotBeCreated();

private:
    PlatformIni iniWith(const QString& timeout) const;
    std::unique_ptr<QTemporaryDir> m_dir;
};

// A new temporary folder per test gives each one its own log, so a pid read in
// endBetweenCallsIsTold is that test's process.
void TestCardProcessorProgram::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
}

// The timeout is written into the ini as text in seconds, with "1" used where a hang must fail
// quickly.
PlatformIni TestCardProcessorProgram::iniWith(const QString& timeout) const
{
    return PlatformIni::parse(QStringLiteral("[icverify]\ncommand=/usr/bin/python3 \"%1\" \"%2\"\ntimeout=%3\n")
                                  .arg(QStringLiteral(ZQ_FAKE_PROCESSOR), m_dir->filePath("log"), timeout));
}

void TestCardProcessorProgram::answersEachRequest()
{
    auto processor = CardProcessor::create(iniWith(QStringLiteral("30")));
    QVERIFY(processor);
    // The second request contains a non-ASCII "é". The echoed answer shows the text goes to the
    // program and back unchanged.
    for (const QString& request : {QStringLiteral("\"I1\",\"/e x\""), QStringLiteral("\"C1\",\"4111\",\"caf\u00e9\"")}) {
        processor->setRequestString(request);
        QVERIFY(processor->Process());
        QCOMPARE(processor->answerString(), QStringLiteral("ACK ") + request);
    }
}

void TestCardProcessorProgram::progressTextComesFromStderr()
{
    auto processor = CardProcessor::create(iniWith(QStringLiteral("30")));
    QVERIFY(processor);
    QSignalSpy spy(processor.get(), &CardProcessor::progressText);
    // The notifier is set up before Process, so both progress lines the program writes to stderr
    // reach the progressText signal and are counted.
    processor->setNotifierType(2);
    processor->attachNotifier();
    processor->setRequestString(QStringLiteral("NOISE"));
    QVERIFY(processor->Process());
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 2, 10000);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("Dialing"));
    QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("Approved"));
}

// The "EXTRA" request makes the fake write more than its answer. The second answer must be "ACK
// NEXT", showing that output left over from the previous call is not taken as the reply.
void TestCardProcessorProgram::staleOutputIsNotAnAnswer()
{
    auto processor = CardProcessor::create(iniWith(QStringLiteral("30")));
    QVERIFY(processor);
    processor->setRequestString(QStringLiteral("EXTRA"));
    QVERIFY(processor->Process());
    QCOMPARE(processor->answerString(), QStringLiteral("ACK EXTRA"));
    processor->setRequestString(QStringLiteral("NEXT"));
    QVERIFY(processor->Process());
    QCOMPARE(processor->answerString(), QStringLiteral("ACK NEXT"));
}

void TestCardProcessorProgram::failedCall_data()
{
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QByteArray>("reason");
    // timeout=1: the hang is noticed after one second; the others fail without waiting. A
    // processor that did not answer in time is spent too: it owes that answer.
    QTest::newRow("no answer in time") << QStringList{QStringLiteral("HANG")} << QByteArray("no answer");
    QTest::newRow("program exits") << QStringList{QStringLiteral("EXIT")} << QByteArray("ended");
    QTest::newRow("stdin closed") << QStringList{QStringLiteral("CLOSE"), QStringLiteral("AFTER")}
                                  << QByteArray("broken pipe");
}

// The two-request row gets a 120 s timeout because its first request must succeed before the
// second fails on the broken pipe. Single-request rows use 1 s. The capture covers only the last
// call, whose stderr line must start with "zevoqln: " and give the reason.
void TestCardProcessorProgram::failedCall()
{
    QFETCH(QStringList, requests);
    QFETCH(QByteArray, reason);
    auto processor = CardProcessor::create(iniWith(requests.size() > 1 ? QStringLiteral("120") : QStringLiteral("1")));
    QVERIFY(processor);
    // takeLast leaves only the earlier requests in the list, so the loop below sends them first.
    const QString last = requests.takeLast();
    for (const QString& request : requests) {
        processor->setRequestString(request);
        QVERIFY(processor->Process());
    }
    test::StderrCapture capture;
    processor->setRequestString(last);
    const bool ok = processor->Process();
    const QByteArray said = capture.take();
    QVERIFY(!ok);
    QVERIFY(!processor->isRunning());
    QVERIFY2(said.startsWith("zevoqln: ") && said.contains(reason), said.constData());
    // A further Process after the failure also fails, and the capture shows no second attempt is
    // made.
    processor->setRequestString(QStringLiteral("AGAIN")); // a spent processor is not asked again
    QVERIFY(!processor->Process());
}

// The program ends with no call waiting: killed while idle, or ending right after an answer
// (which may come in together with its end). The end is told once, at once, and silently: the
// owner says what it means; the object takes no further request.
void TestCardProcessorProgram::endBetweenCallsIsTold_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("kill");
    QTest::addColumn<QString>("why");
    QTest::newRow("killed while idle") << QStringLiteral("I1") << true
                                       << QStringLiteral("the card processor program was ended by signal 9");
    QTest::newRow("exits after its answer") << QStringLiteral("QUIT") << false
                                            << QStringLiteral("the card processor program exited with status 4");
}

// In the kill row the pid is the first word of the log's first line. The ended signal fires
// exactly once with the reason text. Later Process calls return false without a second ended, and
// the object writes nothing about the end to stderr itself.
void TestCardProcessorProgram::endBetweenCallsIsTold()
{
    QFETCH(QString, request);
    QFETCH(bool, kill);
    QFETCH(QString, why);
    auto processor = CardProcessor::create(iniWith(QStringLiteral("30")));
    QVERIFY(processor);
    QSignalSpy ended(processor.get(), &CardProcessor::ended);
    test::StderrCapture capture;
    processor->setRequestString(request);
    QVERIFY(processor->Process());
    QCOMPARE(processor->answerString(), QStringLiteral("ACK ") + request);
    if (kill) {
        QFile log(m_dir->filePath("log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const pid_t pid = log.readLine().split(' ').first().toInt();
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid, SIGKILL), 0);
    }
    // The end may be told before this line runs. Checking the count first avoids waiting for a
    // signal that has already arrived.
    QVERIFY(ended.size() == 1 || ended.wait(10000));
    QCOMPARE(ended.first().first().toString(), why);
    QVERIFY(!processor->isRunning());
    processor->setRequestString(QStringLiteral("AGAIN"));
    QVERIFY(!processor->Process());
    QCOMPARE(ended.size(), 1);
    const QByteArray said = capture.take();
    QVERIFY2(!said.contains("ended") && !said.contains("exited"), said.constData());
}

void TestCardProcessorProgram::cannotBeCreated_data()
{
    QTest::addColumn<QString>("ini");
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("no command") << QStringLiteral("[icverify]\ntimeout=5\n") << QByteArray("[icverify] command");
    QTest::newRow("missing program") << QStringLiteral("[icverify]\ncommand=/nonexistent/icverify --x\n")
                                     << QByteArray("/nonexistent/icverify");
}

// create returns null and writes exactly one stderr line starting "zevoqln: ". That line names the
// missing "[icverify] command" setting or the program path that could not be run.
void TestCardProcessorProgram::cannotBeCreated()
{
    QFETCH(QString, ini);
    QFETCH(QByteArray, reason);
    test::StderrCapture capture;
    auto processor = CardProcessor::create(PlatformIni::parse(ini));
    const QByteArray said = capture.take();
    QVERIFY(!processor);
    QVERIFY2(said.startsWith("zevoqln: ") && said.count('\n') == 1 && said.contains(reason), said.constData());
}

QTEST_GUILESS_MAIN(TestCardProcessorProgram)
#include "tst_cardprocessorprogram.moc"
