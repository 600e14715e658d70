// The running bridge under load: a long soak of mixed host requests, every reply checked in
// order and the bridge's resident size compared at start and end; and a megabyte of random
// bytes on the line, after which an ordinary request is still answered.
#include "support/BridgeProcess.h"
#include "support/PtyPair.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace zq::test;

namespace {
const QByteArray kStockHeader = "Vendor\tDC\tHand\tOrder\tCmtd\tDisc\tDate\tRetail\r\n";
const QByteArray kMissing = "983\tCommand Missing Parameters\r\n";
const QByteArray kNoCards = "995\tICVerify Not Installed\r\n";

// A stock service that answers at once; the first warehouse is named after the item asked
// for, so that each stock reply shows which request it answers.
class EchoingIngram : public QObject {
public:
    EchoingIngram()
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    const QByteArray request = s->peek(1 << 16);
                    if (!request.contains("\r\n\r\n"))
                        return;
                    s->readAll();
                    const qsizetype at = request.indexOf("bn%3D") + 5;
                    const QByteArray item = request.mid(at, request.indexOf(' ', at) - at);
                    s->write(reply(item));
                    s->disconnectFromHost();
                });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }

    static QByteArray reply(const QByteArray& item)
    {
        QByteArray stock;
        for (const QByteArray& dc : {"N" + item, QByteArray("TN"), QByteArray("PA"), QByteArray("OR"), QByteArray("CH")})
            stock += "<" + dc + "><OnHand>7</OnHand><OnOrder>2</OnOrder></" + dc + ">";
        return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n<Response><MatchingRecs>1</MatchingRecs><Product>"
               "<PubListPrice>12.5</PubListPrice><PubDate>012023</PubDate><Discount>REG</Discount><Stock>"
            + stock + "</Stock></Product></Response>";
    }
    static QByteArray rows(const QByteArray& item)
    {
        QByteArray out;
        for (const QByteArray& dc : {"N" + item, QByteArray("TN"), QByteArray("PA"), QByteArray("OR"), QByteArray("CH")})
            out += "Ingram\t" + dc.left(14) + "\t7\t2\t\tREG\t01/2023\t$12.50\r\n";
        return out;
    }

private:
    QTcpServer m_server;
};

qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}
} // namespace

class TestLoad : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<BridgeProcess> m_bridge;

    void startBridge(quint16 ingramPort = 0)
    {
        m_pty = std::make_unique<PtyPair>();
        QVERIFY(m_pty->isValid());
        m_bridge = std::make_unique<BridgeProcess>();
        if (ingramPort)
            m_bridge->writeIni(QStringLiteral("[hosts]\ningram=127.0.0.1:%1\n").arg(ingramPort));
        QVERIFY(m_bridge->start({"--port", m_pty->slavePath()}));
        // The first unknown line after start-up drains the input without a reply: send it
        // alone and wait until it is logged.
        const QString log = m_bridge->driveC() + "/zevoqln.log";
        const auto records = [&] {
            QFile f(log);
            return f.open(QIODevice::ReadOnly) ? f.readAll().count("\r\n") : 0;
        };
        const qsizetype before = records();
        m_pty->write("\n");
        QTRY_VERIFY_WITH_TIMEOUT(records() > before, 20000);
    }

private slots:
    void cleanup()
    {
        if (m_bridge)
            QCOMPARE(m_bridge->terminate(), 0);
        m_bridge.reset();
        m_pty.reset();
    }

    void soakOfMixedRequests()
    {
        // Status replies of three kinds, with a stock lookup against a service that
        // answers at once every StockEvery requests; each reply is checked in order.
        constexpr int Requests = 100000;
        constexpr int StockEvery = 25;
        constexpr int Batch = 100;
        EchoingIngram ingram;
        startBridge(ingram.port());
        const qint64 pid = m_bridge->process().processId();
        const qint64 rssStart = residentKiB(pid);

        QElapsedTimer clock;
        clock.start();
        for (int first = 0; first < Requests; first += Batch) {
            QByteArray lines;
            QList<QByteArray> replies;
            for (int i = first; i < first + Batch; ++i) {
                if (i % StockEvery == StockEvery - 1) {
                    const QByteArray item = QByteArray::number(i);
                    lines += "ST" + item + "\n";
                    replies << kStockHeader + EchoingIngram::rows(item) + "COMPLETE\r\n";
                } else if (i % 3 == 0) {
                    lines += "FT BC\n";
                    replies << kMissing;
                } else if (i % 3 == 1) {
                    lines += "C1 " + QByteArray::number(i) + "\n";
                    replies << kNoCards;
                } else {
                    lines += "XYZ" + QByteArray::number(i) + "\n";
                    replies << QByteArray("READY\r\n");
                }
            }
            m_pty->write(lines);
            for (int k = 0; k < replies.size(); ++k) {
                const QByteArray& want = replies.at(k);
                const QByteArray got = m_pty->readUntil(want.endsWith("COMPLETE\r\n") ? QByteArray("COMPLETE\r\n")
                                                                                      : QByteArray("\r\n"));
                if (got != want)
                    QFAIL(qPrintable(QStringLiteral("request %1: got \"%2\", expected \"%3\"")
                                         .arg(first + k)
                                         .arg(QString::fromLatin1(got.toPercentEncoding(" \t")),
                                              QString::fromLatin1(want.toPercentEncoding(" \t")))));
            }
        }
        const qint64 elapsed = clock.elapsed();
        const qint64 rssEnd = residentKiB(pid);
        qInfo("%d requests (%d stock lookups) in %.1f s; VmRSS %lld KiB at start, %lld KiB at end", Requests,
              Requests / StockEvery, elapsed / 1000.0, rssStart, rssEnd);
        QVERIFY(rssStart > 0 && rssEnd > 0);
        QVERIFY2(rssEnd - rssStart < 50 * 1024, "resident size grew by more than 50 MB");
    }

    void floodOfRandomBytes()
    {
        startBridge();
        // A megabyte of random bytes forms lines of every kind; none may start a file
        // transfer, which would take the bytes after it as its data.
        QByteArray flood(1 << 20, Qt::Uninitialized);
        QRandomGenerator gen(20240607);
        for (char& c : flood)
            c = char(gen.bounded(256));
        bool lineStart = true; // carriage returns are dropped, so they do not end a line's start
        for (char& c : flood) {
            if (lineStart && (c == 'F' || c == 'f'))
                c = 'X';
            if (c != '\r')
                lineStart = c == '\n';
        }
        m_pty->write(flood);
        m_pty->write("\nFT BC\n");
        const QByteArray tail = m_pty->readUntil(kMissing, 120000);
        QVERIFY2(tail.endsWith(kMissing), qPrintable(QString::number(tail.size())));
        QCOMPARE(m_bridge->process().state(), QProcess::Running);
        m_pty->write("C1 1\n");
        QCOMPARE(m_pty->readUntil("\r\n"), kNoCards);
    }
};

QTEST_GUILESS_MAIN(TestLoad)
#include "tst_load.moc"
