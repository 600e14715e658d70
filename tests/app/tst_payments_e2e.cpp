// Card payments seen from the host: the bridge finds ICVerify under drive C and its mode in
// the hive, starts the card processor with "I1", relays card requests to it, and tells in its
// metrics file whether the processor runs.
#include "support/BridgeProcess.h"
#include "support/PtyPair.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <cerrno>
#include <csignal>

using namespace zq::test;

namespace {
const QString kModeKey = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ICVERIFY, Inc.\\ICVERIFY for Windows\\Preferences\\Mode Section]";

// What the fake processor logged, without pids; its "END" lines (stdin closed) only when asked.
QStringList processorRequests(const QString& logPath, bool withEnds = false)
{
    QFile f(logPath);
    QStringList requests;
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QString request = QString::fromLatin1(line.mid(line.indexOf(' ') + 1));
            if (!line.isEmpty() && (withEnds || request != "END"))
                requests << request;
        }
    return requests;
}

// The value of a series without labels in a metrics file, as written; empty when absent.
QByteArray metricValue(const QString& promPath, const QByteArray& series)
{
    QFile f(promPath);
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith(series + ' '))
                return line.mid(series.size() + 1);
    return {};
}

// The card request that a processor answers with an "ACK" of its request string.
QByteArray ack(const QByteArray& word)
{
    return "210\tACK \"C1\",\"" + word + "\",\"\",\"\",\"\",\"\",\"\"\r\n";
}
} // namespace

class TestPaymentsE2E : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<BridgeProcess> m_bridge;
    QString m_processorLog;

    // wrapped: the processor is started by a shell that waits for it, as a wrapper script would.
    bool startBridge(const QString& training, int timeoutSeconds = 120, const QString& processorMode = {},
                     bool wrapped = false)
    {
        m_pty = std::make_unique<PtyPair>();
        m_bridge = std::make_unique<BridgeProcess>();
        QDir().mkpath(m_bridge->driveC() + "/Icverify/ICWin404");
        QDir().mkpath(m_bridge->driveC() + "/Icverify/ICWin420");
        m_processorLog = m_bridge->root() + "/processor.log";
        QString command = QString("/usr/bin/python3 %1 %2 %3")
                              .arg(qEnvironmentVariable("ZQ_SOURCE_DIR") + "/tests/payments/fake_icverify.py",
                                   m_processorLog, processorMode);
        if (wrapped)
            command = "/bin/sh -c \"" + command + "; exit $?\"";
        QDir().mkpath(m_bridge->root() + "/metrics");
        m_bridge->writeIni(QString("[icverify]\ncommand=%1\ntimeout=%2\n[metrics]\ndir=%3/metrics\n")
                               .arg(command)
                               .arg(timeoutSeconds)
                               .arg(m_bridge->root()));
        if (!training.isNull())
            m_bridge->writeHive("REGEDIT4\n\n" + kModeKey + "\n\"Training\"=\"" + training + "\"\n");
        return m_bridge->start({"--port", m_pty->slavePath()});
    }

    // zevoqln_card_processor_up as the metrics file has it now.
    QByteArray processorUp() const
    {
        return metricValue(m_bridge->root() + "/metrics/zevoqln.prom", "zevoqln_card_processor_up");
    }

private slots:
    void cleanup()
    {
        if (m_bridge)
            QCOMPARE(m_bridge->terminate(), 0);
        m_bridge.reset();
        m_pty.reset();
    }

    void cardRequestsReachTheProcessor_data()
    {
        QTest::addColumn<QString>("training");
        QTest::addColumn<QString>("startArgs");
        const QString dir = "C:\\Icverify\\ICWin420";
        QTest::newRow("live") << "OFF" << "/e " + dir + " /p " + dir + "\\icverify.set";
        QTest::newRow("training") << "ON" << "/e " + dir + " /p " + dir + "\\icverify.set /DD";
        QTest::newRow("lower-case on is live") << "on" << "/e " + dir + " /p " + dir + "\\icverify.set";
    }
    void cardRequestsReachTheProcessor()
    {
        QFETCH(QString, training);
        QFETCH(QString, startArgs);
        QVERIFY(startBridge(training));
        m_pty->write("C1  4111111111111111 1225   B C $25.00 E extra\n");
        const QByteArray request = R"("C1","4111111111111111","1225","B","C","25.00","E")";
        QCOMPARE(m_pty->readUntil("\r\n"), "210\tACK " + request + "\r\n");
        QCOMPARE(processorRequests(m_processorLog),
                 (QStringList{QString("\"I1\",\"%1\"").arg(startArgs), QString::fromLatin1(request)}));
        // The log keeps only the first 6 and last 4 digits of the card number.
        QFile log(m_bridge->driveC() + "/zevoqln.log");
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray logged = log.readAll();
        QVERIFY(!logged.contains("4111111111111111"));
        QVERIFY(logged.contains("411111******1111"));
    }

    void noModeKeyMeansNotInstalled()
    {
        QVERIFY(startBridge(QString()));
        m_pty->write("C2 1 2\n");
        QCOMPARE(m_pty->readUntil("\r\n"), QByteArray("995\tICVerify Not Installed\r\n"));
        QVERIFY(!QFile::exists(m_processorLog));
    }

    void processorThatFailsIsReplaced_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("hangs past the time-out") << QByteArray("C1 HANG\n");
        QTest::newRow("exits without an answer") << QByteArray("C1 EXIT\n");
    }
    void processorThatFailsIsReplaced()
    {
        QFETCH(QByteArray, request);
        QVERIFY(startBridge("OFF", 1));
        QTRY_COMPARE_WITH_TIMEOUT(processorUp(), QByteArray("1"), 10000);
        m_pty->write(request);
        QCOMPARE(m_pty->readUntil("\r\n"), QByteArray("998\tCould not process transaction request\r\n"));
        QTRY_COMPARE_WITH_TIMEOUT(processorUp(), QByteArray("0"), 10000);
        m_pty->write("C1 OK\n");
        QCOMPARE(m_pty->readUntil("\r\n"), ack("OK"));
        // A fresh processor was started with "I1" for the second request; the failed one
        // was not sent again.
        const QStringList requests = processorRequests(m_processorLog);
        QCOMPARE(requests.size(), 4);
        QVERIFY(requests[2].startsWith("\"I1\""));
        QTRY_COMPARE_WITH_TIMEOUT(processorUp(), QByteArray("1"), 10000);
    }

    // A processor that ends between sales (killed while idle, or ending by itself after its
    // answer) is noticed when it ends: one stderr line, and the metrics file says it is down.
    // The next sale starts a fresh processor with "I1" and is served by it.
    void processorEndedBetweenSalesIsReplaced_data()
    {
        QTest::addColumn<QByteArray>("word"); // of the sale the first processor answers
        QTest::addColumn<bool>("kill");       // then SIGKILL it
        QTest::addColumn<QString>("said");
        QTest::newRow("killed while idle") << QByteArray("OK") << true
                                           << "card processor: the card processor program was ended by signal 9; "
                                              "the next card request starts a fresh one";
        QTest::newRow("ends after its answer") << QByteArray("QUIT") << false
                                               << "card processor: the card processor program exited with status 4; "
                                                  "the next card request starts a fresh one";
    }
    void processorEndedBetweenSalesIsReplaced()
    {
        QFETCH(QByteArray, word);
        QFETCH(bool, kill);
        QFETCH(QString, said);
        QVERIFY(startBridge("OFF"));
        m_pty->write("C1 " + word + "\n");
        QCOMPARE(m_pty->readUntil("\r\n"), ack(word));
        const qsizetype before = m_bridge->stderrText().size();
        if (kill) {
            QFile log(m_processorLog);
            QVERIFY(log.open(QIODevice::ReadOnly));
            const pid_t processor = log.readLine().split(' ').first().toInt();
            QVERIFY(processor > 0);
            QCOMPARE(::kill(processor, SIGKILL), 0);
        }
        QVERIFY2(!m_bridge->waitForStderr(said, 10000, before).isEmpty(), qPrintable(m_bridge->stderrText()));
        QTRY_COMPARE_WITH_TIMEOUT(processorUp(), QByteArray("0"), 10000);

        m_pty->write("C1 NEXT\n");
        QCOMPARE(m_pty->readUntil("\r\n"), ack("NEXT"));
        QCOMPARE(processorRequests(m_processorLog).mid(2), (QStringList{processorRequests(m_processorLog).first(),
                                                                        "\"C1\",\"NEXT\",\"\",\"\",\"\",\"\",\"\""}));
        QTRY_COMPARE_WITH_TIMEOUT(processorUp(), QByteArray("1"), 10000);
        QCOMPARE(m_bridge->stderrText().mid(before).count('\n'), 1);
    }

    // The host link opens before the start request "I1" is answered, and a card request sent
    // during that wait waits for it. A processor that answers "I1" too late is replaced: its
    // late answer never reaches a card request, which goes to a fresh processor instead.
    void lateStartAnswerNeverAnswersACardRequest()
    {
        QVERIFY(startBridge("OFF", 3, "slow-start"));
        QTRY_VERIFY_WITH_TIMEOUT(processorRequests(m_processorLog).size() == 1, 20000);
        QVERIFY2(m_bridge->stderrText().contains("host link open"), qPrintable(m_bridge->stderrText()));
        QVERIFY(!m_bridge->stderrText().contains("start request \"I1\" failed"));
        m_pty->write("C1 OK\n");
        QCOMPARE(m_pty->readUntil("\r\n"), QByteArray("210\tACK \"C1\",\"OK\",\"\",\"\",\"\",\"\",\"\"\r\n"));
        QVERIFY(!m_bridge->waitForStderr("start request \"I1\" failed; ignored").isEmpty());
        QFile log(m_processorLog);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = log.readAll().split('\n');
        QVERIFY(lines.size() >= 3);
        QVERIFY(lines[0].contains(" \"I1\""));
        QVERIFY(lines[1].contains(" \"I1\""));
        QVERIFY(lines[2].contains(" \"C1\""));
        const QByteArray firstPid = lines[0].split(' ').first();
        QVERIFY(lines[1].startsWith(lines[2].split(' ').first() + ' '));
        QVERIFY(!lines[2].startsWith(firstPid + ' '));
    }

    // A processor that never answers "I1" is never sent a card request: each fresh one owes
    // that answer too.
    void unansweredStartRequestKeepsCardsAway()
    {
        QVERIFY(startBridge("OFF", 2, "silent-start"));
        QVERIFY(!m_bridge->waitForStderr("start request \"I1\" failed; ignored").isEmpty());
        m_pty->write("C1 OK\n");
        QCOMPARE(m_pty->readUntil("\r\n"), QByteArray("998\tCould not process transaction request\r\n"));
        const QStringList requests = processorRequests(m_processorLog);
        QCOMPARE(requests.size(), 2);
        QVERIFY(requests[0].startsWith("\"I1\"") && requests[1].startsWith("\"I1\""));
    }

    // On exit the processor's stdin is closed and it ends on its own; nothing but the
    // program's own lines reaches stderr.
    void exitLetsTheProcessorEnd()
    {
        QVERIFY(startBridge("OFF"));
        m_pty->write("C1 OK\n");
        QVERIFY(m_pty->readUntil("\r\n").startsWith("210\t"));
        QCOMPARE(m_bridge->terminate(), 0);
        QCOMPARE(processorRequests(m_processorLog, true).last(), "END");
        QVERIFY(!m_bridge->stderrText().contains("Destroyed while process"));
        for (const QString& line : m_bridge->stderrText().split('\n', Qt::SkipEmptyParts))
            QVERIFY2(line.startsWith("zevoqln: "), qPrintable(line));
        m_bridge.reset();
    }

    // SIGTERM while the processor does not answer: the program ends (at once during the start
    // request, which nobody waits for; after the exit grace during a card request) and takes
    // its processor with it, also one started through a wrapper script, instead of leaving it
    // orphaned.
    void exitEndsTheProcessor_data()
    {
        QTest::addColumn<QString>("processorMode");
        QTest::addColumn<bool>("wrapped");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("exitBoundMs");
        QTest::addColumn<QString>("said");
        QTest::newRow("during the start request, through a wrapper")
            << "hung-start" << true << QByteArray() << 10000 << "the card processor's start request is abandoned";
        QTest::newRow("past the grace of a card request")
            << QString() << false << QByteArray("C1 HANG\n") << 45000 << "did not end within";
    }
    void exitEndsTheProcessor()
    {
        QFETCH(QString, processorMode);
        QFETCH(bool, wrapped);
        QFETCH(QByteArray, request);
        QFETCH(int, exitBoundMs);
        QFETCH(QString, said);
        QVERIFY(startBridge("OFF", 120, processorMode, wrapped));
        m_pty->write(request);
        QTRY_VERIFY_WITH_TIMEOUT(processorRequests(m_processorLog).size() == (request.isEmpty() ? 1 : 2), 20000);
        QFile log(m_processorLog);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const pid_t processor = log.readLine().split(' ').first().toInt();
        QVERIFY(processor > 0);
        ::kill(pid_t(m_bridge->process().processId()), SIGTERM);
        QVERIFY(m_bridge->waitForExit(exitBoundMs));
        QCOMPARE(m_bridge->process().exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(::kill(processor, 0) == -1 && errno == ESRCH, 5000);
        QVERIFY2(!m_bridge->waitForStderr(said).isEmpty(), qPrintable(m_bridge->stderrText()));
        m_bridge.reset();
    }
};

QTEST_GUILESS_MAIN(TestPaymentsE2E)
#include "tst_payments_e2e.moc"
