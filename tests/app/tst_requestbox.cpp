// The request box: a host line shows in it with card numbers masked, and running it again
// (Refresh, or OK in the options dialog) repeats only requests that look something up.
// Nothing a local request does reaches the host's line.
#include "app/Bridge.h"
#include "app/MessageSink.h"
#include "model/ResultGrid.h"
#include "support/PtyPair.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using namespace zq;
using namespace zq::test;

namespace {
const QByteArray kProbeReply = "983\tCommand Missing Parameters\r\n";
} // namespace

class TestRequestBox : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_root;
    QTcpServer m_giftCardServer;
    QStringList m_giftCardRequests; // request lines the store gift-card server was sent
    std::unique_ptr<PtyPair> m_host;
    ConsoleMessages m_messages;
    std::unique_ptr<Bridge> m_bridge;

    QString processorLog() const { return m_root.path() + "/processor.log"; }
    int cardRequestsSeen() const
    {
        QFile log(processorLog());
        return log.open(QIODevice::ReadOnly) ? int(log.readAll().count("\"C1\"")) : 0;
    }
    // The next bytes the host gets are the answer to a request it sends now: whatever a
    // local request might have written would come first.
    void hostGetsNothingElse()
    {
        m_host->write("FT BC\n");
        QCOMPARE(m_host->readUntil("\r\n"), kProbeReply);
    }

    // The store gift-card server's line dialogue: greeting, login accepted, one request
    // answered, then QUIT.
    void startGiftCardServer()
    {
        QVERIFY(m_giftCardServer.listen(QHostAddress::LocalHost));
        connect(&m_giftCardServer, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* peer = m_giftCardServer.nextPendingConnection();
            peer->write("HELLO\r\n");
            auto step = std::make_shared<int>(0);
            connect(peer, &QTcpSocket::readyRead, peer, [this, peer, step] {
                while (peer->canReadLine()) {
                    const QByteArray line = peer->readLine().trimmed();
                    if ((*step)++ == 0) {
                        peer->write("110 OK\r\n");
                    } else if (line != "QUIT") {
                        m_giftCardRequests << QString::fromLatin1(line);
                        peer->write("210 Balance 5.00\r\n");
                    } else {
                        peer->disconnectFromHost();
                    }
                }
            });
            connect(peer, &QTcpSocket::disconnected, peer, &QObject::deleteLater);
        });
    }

private slots:
    void initTestCase()
    {
        QDir(m_root.path()).mkpath("drive_c/Icverify/ICWin420");
        QFile hive(m_root.path() + "/system.reg");
        QVERIFY(hive.open(QIODevice::WriteOnly));
        hive.write("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ICVERIFY, Inc.\\ICVERIFY for Windows\\Preferences\\"
                   "Mode Section]\r\n\"Training\"=\"OFF\"\r\n");
        hive.close();
        QFile ini(m_root.path() + "/platform.ini");
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[hosts]\n");
        for (const char* host : {"ingram", "appalachian", "anchor", "contentservice", "salesdata"})
            ini.write(QByteArray(host) + "=127.0.0.1:1\n");
        startGiftCardServer();
        ini.write("giftcard=127.0.0.1:" + QByteArray::number(m_giftCardServer.serverPort()) + "\n");
        ini.write(QString("[icverify]\ncommand=/usr/bin/python3 %1/tests/payments/fake_icverify.py %2\n")
                      .arg(qEnvironmentVariable("ZQ_SOURCE_DIR"), processorLog())
                      .toLocal8Bit());
        ini.close();
        m_host = std::make_unique<PtyPair>();
        BridgeConfig config;
        config.rootDir = m_root.path();
        config.portOverride = m_host->slavePath();
        config.version = "1.0.0";
        m_bridge = std::make_unique<Bridge>(config, m_messages);
        QVERIFY(m_bridge->start());
    }
    void cleanupTestCase()
    {
        m_bridge.reset();
        m_host.reset();
    }

    // A card sale from the host, then Refresh: the processor sees the sale once, and the
    // box never shows the whole card number.
    void hostCardSaleIsNotChargedAgain()
    {
        m_host->write("C1 4111111111111111 1225 SALE x $10.00\n");
        QVERIFY(m_host->readUntil("\r\n").startsWith("210\tACK \"C1\",\"4111111111111111\""));
        QCOMPARE(m_bridge->window().lstRequest(), "C1 411111******1111 1225 SALE x $10.00");
        m_bridge->btRefresh_Click();
        QCOMPARE(m_bridge->grid().rowTexts(1), QStringList({"980", "C1 Not Repeated: Run Only From The Host"}));
        QCOMPARE(cardRequestsSeen(), 1);
        hostGetsNothingElse();
    }

    void onlyLookupsRunFromTheBox_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("repeated");
        for (const char* line : {"C1 4111111111111111 1225 SALE", "c2 1 2", "C3 1", "C5 1", "C6 1", "CR 1",
                                 "SA 6001234567890123 25.00", "RE 6001234567890123 5.00", "DE 6001234567890123",
                                 "SY 9781414318011 CODE 9.99 A 0 12345", "FT GN g.dat", "ft at g.dat"})
            QTest::newRow(line) << QString(line) << false;
        for (const char* line : {"ST9781414318011", "SS9781414318011", "IH STOCK", "IN 6001234567890123",
                                 "XX prompt", ""})
            QTest::newRow(*line ? line : "empty line") << QString(line) << true;
    }
    void onlyLookupsRunFromTheBox()
    {
        QFETCH(QString, line);
        QFETCH(bool, repeated);
        const int cardsBefore = cardRequestsSeen();
        m_bridge->grid().InitGrid(ResultGrid::StockLayout);
        m_bridge->window().setLstRequest(line);
        m_bridge->RunRequestBox();
        const bool refused = m_bridge->grid().rows() > 1 && m_bridge->grid().rowTexts(1).value(0) == "980";
        QCOMPARE(refused, !repeated);
        QCOMPARE(cardRequestsSeen(), cardsBefore);
        hostGetsNothingElse();
    }

    // Gift-card lines carry card numbers too: masked in the box and the log. A balance run
    // again from the box still reaches the server with the whole number.
    void giftCardNumbersAreMasked()
    {
        m_host->write("IN 6001234567890123\n");
        QVERIFY(m_host->readUntil("\r\n").startsWith("210\tBalance 5.00"));
        QCOMPARE(m_bridge->window().lstRequest(), "IN 600123******0123");
        m_giftCardRequests.clear();
        m_bridge->btRefresh_Click();
        QCOMPARE(m_giftCardRequests, QStringList{"IN 6001234567890123"});
        hostGetsNothingElse();

        m_host->write("SA 6001234567890123 25.00\n");
        m_host->readUntil("\r\n");
        QCOMPARE(m_bridge->window().lstRequest(), "SA 600123******0123 25.00");
        QFile log(m_root.path() + "/drive_c/zevoqln.log");
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray logged = log.readAll();
        QVERIFY(!logged.contains("6001234567890123"));
        QVERIFY(logged.contains("SA 600123******0123 25.00"));
    }
};

QTEST_GUILESS_MAIN(TestRequestBox)
#include "tst_requestbox.moc"
