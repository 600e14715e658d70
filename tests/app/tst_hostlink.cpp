// The running bridge seen from the host: request lines over a pseudo-terminal, replies
// compared byte for byte, the activity log, start-up, single instance and shutdown.
#include "support/BridgeProcess.h"
#include "support/PtyPair.h"

#include <QFile>
#include <QSerialPort>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace zq::test;

namespace {
// Every stock reply starts with this header line. A reply with no data rows is the header followed
// by "COMPLETE\r\n".
const QByteArray kStockHeader = "Vendor\tDC\tHand\tOrder\tCmtd\tDisc\tDate\tRetail\r\n";

// Returns an empty array when the log cannot be opened, for example before the bridge has written
// it. Counts of records taken from it then start at zero.
QByteArray readLog(const BridgeProcess& bridge)
{
    QFile f(bridge.driveC() + "/zevoqln.log");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The text of each log record, without its date and time.
QStringList logTexts(const BridgeProcess& bridge)
{
    QStringList texts;
    const QString log = QString::fromLatin1(readLog(bridge));
    // Splitting on CR LF leaves a trailing empty string when the log ends with CR LF.
    for (const QString& record : log.split("\r\n")) {
        // The record text is whatever follows the first double space: "a b  FT BC" gives "FT BC".
        // A record with no double space is kept whole.
        const qsizetype at = record.indexOf("  ");
        texts << (at < 0 ? record : record.mid(at + 2));
    }
    return texts;
}
} // namespace

// init gives each test its own pseudo-terminal and bridge, and cleanup stops and drops them.
class TestHostLink : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<BridgeProcess> m_bridge;

    // Sends a line and waits until the bridge has logged it as dispatched.
    void sendAndWaitLogged(const QByteArray& line)
    {
        // Records are counted before writing, so the wait ends only when a record appears after
        // this line is sent. A line that draws no reply still shows up this way.
        const int before = readLog(*m_bridge).count("\r\n");
        m_pty->write(line);
        QTRY_VERIFY_WITH_TIMEOUT(readLog(*m_bridge).count("\r\n") > before, 20000);
    }

private slots:
    void init()
    {
        m_pty = std::make_unique<PtyPair>();
        QVERIFY(m_pty->isValid());
        m_bridge = std::make_unique<BridgeProcess>();
        QVERIFY(m_bridge->start({"--port", m_pty->slavePath()}));
    }
    void cleanup()
    {
        // Tests that stop and drop this bridge themselves leave the pointer null. A bridge that is
        // still present must stop with exit status 0.
        if (m_bridge)
            QCOMPARE(m_bridge->terminate(), 0);
        // The bridge goes first, while the pseudo-terminal it has open still exists.
        m_bridge.reset();
        m_pty.reset();
    }

    void startUpRunsTheRequestBoxLocally()
    {
        const QString open = m_bridge->waitForStderr("host link open on");
        // With no stored speed, the link opens at 9600 baud, no parity, 8 data bits, 1 stop bit.
        QCOMPARE(open, QString("zevoqln: host link open on %1 (9600,n,8,1)").arg(m_pty->slavePath()));
        // The start-up stock request is logged but nothing reaches the host: the first
        // bytes the host sees answer its own first request.
        QTRY_VERIFY_WITH_TIMEOUT(logTexts(*m_bridge).contains("ST9781414318011 "), 20000);
        m_pty->write("FT BC\n");
        // This reply is the first thing read from the host side, so nothing from the start-up
        // request came before it.
        QCOMPARE(m_pty->readUntil("\r\n"), QByteArray("983\tCommand Missing Parameters\r\n"));
    }

    void statusReplies_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("FT without a file name") << QByteArray("FT BC\n")
                                                << QByteArray("983\tCommand Missing Parameters\r\n");
        QTest::newRow("FT with CR LF") << QByteArray("FT BC\r\n") << QByteArray("983\tCommand Missing Parameters\r\n");
        QTest::newRow("card without ICVerify") << QByteArray("C1 4111111111111111 1225 A B $25.00 E\n")
                                               << QByteArray("995\tICVerify Not Installed\r\n");
        QTest::newRow("every card code") << QByteArray("CR\n") << QByteArray("995\tICVerify Not Installed\r\n");
        QTest::newRow("lower-case code") << QByteArray("c5 1\n") << QByteArray("995\tICVerify Not Installed\r\n");
        QTest::newRow("stock reply with no data")
            << QByteArray("st9781414318011\n") << kStockHeader + "COMPLETE\r\n";
        QTest::newRow("carriage returns inside a line are dropped")
            << QByteArray("S\rT 1\n") << kStockHeader + "COMPLETE\r\n";
        QTest::newRow("sales rank reply with no data")
            << QByteArray("SS9781414318011\n") << QByteArray("Rank\tDate\tQty\tRank\tDate\r\nCOMPLETE\r\n");
    }
    void statusReplies()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reply);
        m_pty->write(request);
        // A stock or sales-rank reply has a CR LF inside its header. Reading up to "\r\n" would
        // return only the header, so the read runs to "COMPLETE\r\n" instead. Other replies are
        // one line, and the read stops at the expected text.
        QCOMPARE(m_pty->readUntil(reply.endsWith("COMPLETE\r\n") ? QByteArray("COMPLETE\r\n") : reply), reply);
    }

    void unknownLineDrainsOnceThenPrompts()
    {
        // The first unknown line after activation drains the input silently...
        sendAndWaitLogged("\n");
        // ...the next ones are answered with the prompt.
        m_pty->write("\n");
        QCOMPARE(m_pty->readUntil("\r\n"), QByteArray("READY\r\n"));
        m_pty->write("XYZ\n");
        QCOMPARE(m_pty->readUntil("\r\n"), QByteArray("READY\r\n"));
        // Garbage bytes (NUL, 0xFF) make just another unknown line.
        m_pty->write(QByteArray("\x00\xff\x01ST", 5) + "\n");
        QCOMPARE(m_pty->readUntil("\r\n"), QByteArray("READY\r\n"));
    }

    void linesArrivingTogetherAreServedInOrder()
    {
        // Three requests arrive in one write, and the replies must come back in the same order.
        m_pty->write("C1 1\nFT BC\nC2 2\n");
        QCOMPARE(m_pty->readUntil("995\tICVerify Not Installed\r\n", 20000),
                 QByteArray("995\tICVerify Not Installed\r\n"));
        QCOMPARE(m_pty->readUntil("\r\n"), QByteArray("983\tCommand Missing Parameters\r\n"));
        QCOMPARE(m_pty->readUntil("\r\n"), QByteArray("995\tICVerify Not Installed\r\n"));
    }

    void aLineSentDuringALookupWaitsForItsTurn()
    {
        // A stock service that holds the connection open until the test lets it go.
        QTcpServer ingram;
        QVERIFY(ingram.listen(QHostAddress::LocalHost));
        // The bridge from init is replaced so that the new one's settings name the local server as
        // its stock service.
        QCOMPARE(m_bridge->terminate(), 0);
        m_bridge = std::make_unique<BridgeProcess>();
        m_bridge->writeIni(QString("[hosts]\ningram=127.0.0.1:%1\n").arg(ingram.serverPort()));
        // The start-up lookup connects first; close it at once.
        QVERIFY(m_bridge->start({"--port", m_pty->slavePath()}, QString()));
        QTRY_VERIFY_WITH_TIMEOUT(ingram.hasPendingConnections(), 20000);
        // Deleting the socket closes the connection, so the start-up lookup ends with no data.
        delete ingram.nextPendingConnection();
        QVERIFY(!m_bridge->waitForStderr("host link open on").isEmpty());

        m_pty->write("ST9781414318011\n");
        QTRY_VERIFY_WITH_TIMEOUT(ingram.hasPendingConnections(), 20000);
        QTcpSocket* held = ingram.nextPendingConnection();
        m_pty->write("C1 1\n"); // arrives while the stock request waits
        // The card line has already been written before the GET arrives. Closing the connection
        // only after it arrives makes sure the line was queued while the lookup was running.
        QTRY_VERIFY_WITH_TIMEOUT(held->bytesAvailable() > 0, 20000); // the GET request came
        held->disconnectFromHost();
        // A closed connection with no answer gives the header and COMPLETE, with no rows.
        QCOMPARE(m_pty->readUntil("COMPLETE\r\n"), kStockHeader + "COMPLETE\r\n");
        // The card reply follows the stock reply, never comes before it.
        QCOMPARE(m_pty->readUntil("\r\n"), QByteArray("995\tICVerify Not Installed\r\n"));
        delete held;
    }

    void overlongLineIsDiscarded()
    {
        // The 70000 bytes carry no newline. The newline in the next write ends this line, it is
        // thrown away, and the FT BC after it is still served.
        m_pty->write(QByteArray(70000, 'A'));
        m_pty->write("\nFT BC\n");
        QCOMPARE(m_pty->readUntil("\r\n"), QByteArray("983\tCommand Missing Parameters\r\n"));
        QVERIFY(!m_bridge->waitForStderr("discarded").isEmpty());
    }

    void logRecordsRequestsAndReplies()
    {
        // This uses up the silent drain of the first unknown line, so the requests below are
        // answered and logged.
        sendAndWaitLogged("\n");
        m_pty->write("ST9781414318011\n");
        m_pty->readUntil("COMPLETE\r\n");
        m_pty->write("C1 4111111111111111 1225\n");
        m_pty->readUntil("\r\n");
        const QStringList texts = logTexts(*m_bridge);
        const qsizetype at = texts.indexOf("ST9781414318011");
        // Earlier records, such as the start-up request and the drained line, come first, so the
        // index is above zero.
        QVERIFY(at > 0);
        // The card number is logged with only its first six and last four digits: 4111111111111111
        // becomes 411111******1111.
        QCOMPARE(texts.mid(at, 6), (QStringList{"ST9781414318011", "Vendor\tDC\tHand\tOrder\tCmtd\tDisc\tDate\tRetail",
                                               "COMPLETE", "", "C1 411111******1111 1225",
                                               "995\tICVerify Not Installed"}));
        // The READY prompt is never logged, and the log ends with a complete record.
        QVERIFY(!readLog(*m_bridge).contains("READY"));
        QVERIFY(readLog(*m_bridge).endsWith("\r\n"));
    }

    // Every FT deletes its local file first: a name that is the activity log or one of its
    // rotated copies is refused.
    void ftNeverReplacesTheActivityLog()
    {
        m_pty->write("FT BC\n");
        m_pty->readUntil("\r\n");
        // The names cover an exact match, a case-only difference and a rotated copy. Each gets the
        // 982 reply naming the file.
        for (const QByteArray& name : {QByteArray("zevoqln.log"), QByteArray("ZEVOQLN.LOG"), QByteArray("zevoqln.log.2")}) {
            m_pty->write("FT XX " + name + "\n");
            QCOMPARE(m_pty->readUntil("\r\n"), "982\tDirectory/Path Error " + name + " is the activity log\r\n");
        }
        // The FT BC record written before the refused names is still in the log, so the log was
        // not replaced.
        QVERIFY(logTexts(*m_bridge).contains("FT BC"));
    }

    void secondInstanceIsRefused()
    {
        QProcess second;
        // The second process uses the same root as the running bridge, which is what makes it a
        // second instance.
        second.start(BridgeProcess::binary(), {"--headless", "--root", m_bridge->root(), "--port", "stdio"});
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitCode(), 1);
        QVERIFY(second.readAllStandardError().contains("zevoqln Already Running"));
        m_pty->write("FT BC\n"); // the first instance still serves
        QCOMPARE(m_pty->readUntil("\r\n"), QByteArray("983\tCommand Missing Parameters\r\n"));
    }

    void portThatDoesNotOpenIsReported()
    {
        BridgeProcess other;
        // A port that fails to open still leaves the process running, and it then stops with
        // status 0.
        QVERIFY(other.start({"--port", "/dev/zevoqln-no-such-device"}, "host link failed to open on"));
        QCOMPARE(other.terminate(), 0);
    }

    void newPseudoTerminal()
    {
        BridgeProcess other;
        QVERIFY(other.start({"--port", "pty"}));
        const QString line = other.waitForStderr("host link open on");
        // Field 5 of "zevoqln: host link open on /dev/pts/N (...)" is the device path: zevoqln: is
        // 0, host 1, link 2, open 3, on 4.
        const QString device = line.section(' ', 5, 5);
        QVERIFY2(device.startsWith("/dev/pts/"), qPrintable(line));
        QSerialPort host(device);
        QVERIFY(host.open(QIODevice::ReadWrite));
        host.write("FT BC\n");
        QByteArray reply;
        // Reads are added up until the reply ends with CR LF.
        QTRY_VERIFY_WITH_TIMEOUT((reply += host.readAll()).endsWith("\r\n"), 20000);
        QCOMPARE(reply, QByteArray("983\tCommand Missing Parameters\r\n"));
        QCOMPARE(other.terminate(), 0);
    }

    void portFromStoredSettings()
    {
        // COMPORT and BAUD from the hive, the device of COM3 from [ports].
        BridgeProcess other;
        other.writeIni("[ports]\nCOM3=" + m_pty->slavePath() + "\n");
        // COMPORT "3" picks the COM3 entry in [ports]. BAUD "19200" shows up in the open message.
        other.writeHive("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEVO\\ZEVOQLN]\n\"COMPORT\"=\"3\"\n"
                        "\"BAUD\"=\"19200\"\n");
        // The bridge from init is stopped first so that only one bridge has the pseudo-terminal
        // open.
        QCOMPARE(m_bridge->terminate(), 0);
        m_bridge.reset();
        QVERIFY(other.start({}));
        QCOMPARE(other.waitForStderr("host link open on"),
                 QString("zevoqln: host link open on %1 (19200,n,8,1)").arg(m_pty->slavePath()));
        m_pty->write("FT BC\n");
        QCOMPARE(m_pty->readUntil("\r\n"), QByteArray("983\tCommand Missing Parameters\r\n"));
        QCOMPARE(other.terminate(), 0);
    }

    void versionAndHelp()
    {
        QProcess p;
        p.start(BridgeProcess::binary(), {"--version"});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(p.readAllStandardOutput().startsWith("zevoqln 1."));
        p.start(BridgeProcess::binary(), {"--help"});
        QVERIFY(p.waitForFinished(20000));
        const QByteArray help = p.readAllStandardOutput();
        for (const char* option : {"--headless", "--root", "--port"})
            QVERIFY(help.contains(option));
    }

    void standardInputAndOutput()
    {
        BridgeProcess other;
        QVERIFY(other.start({"--port", "stdio"}, "host link open on stdio"));
        // FT AT is missing a parameter and gets 983. C3 is a card code and gets 995.
        other.process().write("FT AT\nC3\n");
        // peek leaves the output unread until both reply lines are there, so the comparison below
        // sees all of it.
        QTRY_COMPARE_WITH_TIMEOUT(other.process().peek(4096).count("\r\n"), 2, 20000);
        QCOMPARE(other.process().readAllStandardOutput(),
                 QByteArray("983\tCommand Missing Parameters\r\n995\tICVerify Not Installed\r\n"));
        QCOMPARE(other.terminate(), 0);
    }
};

QTEST_GUILESS_MAIN(TestHostLink)
#include "tst_hostlink.moc"
