// Cost of the bridge's stock lookups, measured on the real program over a pseudo-terminal
// with the stock services as local TCP servers:
//  (a) services that answer at once: the time from a request's line feed to its "COMPLETE"
//      line, less the time the services spent answering, as a share of the whole;
//  (b) a service that takes 5 s to answer: the bridge's CPU time during the wait, as a
//      percentage of one core.
// One line is printed per figure.
#include "base/PumpUntil.h"
#include "support/BridgeProcess.h"
#include "support/PtyPair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

constexpr int kRequests = 200;
constexpr int kSlowAnswerMs = 5000;

const QByteArray kIngramReply =
    "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n<Result><MatchingRecs>1</MatchingRecs>"
    "<PubListPrice>19.95</PubListPrice><PubDate>092007</PubDate><Discount>REG</Discount><Stock>"
    "<NV><OnHand>15</OnHand><OnOrder>2</OnOrder></NV><TN><OnHand>0</OnHand><OnOrder>12</OnOrder></TN>"
    "<PA><OnHand>7</OnHand><OnOrder>0</OnOrder></PA><OR><OnHand>3</OnHand><OnOrder>4</OnOrder></OR>"
    "<IN><OnHand>1</OnHand><OnOrder>1</OnOrder></IN></Stock></Result>";
const QByteArray kFixedReply =
    QByteArray(58, 'H') + "001995" + "hhhh" + "NV00100000000000025" + "PA00012000030000140" + "TN00005000070000030";

// A stock service on 127.0.0.1: answers each complete request (after delayMs) and closes,
// adding the time from the request's last byte to the close to servedNs.
class StockService : public QObject {
public:
    StockService(std::function<bool(const QByteArray&)> complete, QByteArray reply)
        : m_complete(std::move(complete)), m_reply(std::move(reply))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection())
                accept(s);
        });
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort()); }
    void setDelay(int ms) { m_delayMs = ms; }
    qint64 servedNs = 0;

private:
    void accept(QTcpSocket* s)
    {
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QTcpSocket::readyRead, this, [this, s] {
            m_received[s] += s->readAll();
            if (!m_complete(m_received[s]))
                return;
            m_received.remove(s);
            QElapsedTimer* clock = new QElapsedTimer;
            clock->start();
            const auto answer = [this, s, clock] {
                s->write(m_reply);
                s->disconnectFromHost();
                if (s->state() == QAbstractSocket::UnconnectedState)
                    finish(clock);
                else
                    connect(s, &QTcpSocket::disconnected, this, [this, clock] { finish(clock); });
            };
            if (m_delayMs > 0)
                QTimer::singleShot(m_delayMs, Qt::PreciseTimer, s, answer);
            else
                answer();
        });
    }
    void finish(QElapsedTimer* clock)
    {
        servedNs += clock->nsecsElapsed();
        delete clock;
    }

    QTcpServer m_server;
    std::function<bool(const QByteArray&)> m_complete;
    QByteArray m_reply;
    QHash<QTcpSocket*, QByteArray> m_received;
    int m_delayMs = 0;
};

// User plus system CPU time of a process, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // Fields after the command name (which ends with the last ')'): state is field 3;
    // utime and stime are fields 14 and 15.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

bool waitForLinkOpen(zq::test::BridgeProcess& bridge)
{
    return zq::PumpUntil([&] { return !bridge.waitForStderr(QStringLiteral("host link open on"), 0).isEmpty(); },
                         20000);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto getComplete = [](const QByteArray& r) { return r.endsWith("\r\n\r\n\r\n"); };
    const auto rawComplete = [](const QByteArray& r) { return r.size() >= 46; };
    StockService ingram(getComplete, kIngramReply);
    StockService appalachian(rawComplete, kFixedReply);
    StockService anchor(rawComplete, kFixedReply);

    zq::test::PtyPair pty;
    zq::test::BridgeProcess bridge;
    bridge.writeIni(QStringLiteral("[hosts]\ningram=%1\nappalachian=%2\nanchor=%3\n")
                        .arg(ingram.address(), appalachian.address(), anchor.address()));
    bridge.writeHive(QStringLiteral("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEVO\\ZEVOQLN]\n\"VERSION\"=\"CBA\"\n"));
    if (!pty.isValid() || !bridge.start({QStringLiteral("--port"), pty.slavePath()}, QString())
        || !waitForLinkOpen(bridge)) {
        std::fprintf(stderr, "lookup_bench: the bridge did not start\n");
        return 1;
    }
    // The start-up request goes first; an answered request means it is over.
    const QByteArray missing = "983\tCommand Missing Parameters\r\n";
    pty.write("FT BC\n");
    if (!pty.readUntil(missing).endsWith(missing)) {
        std::fprintf(stderr, "lookup_bench: no answer from the bridge\n");
        return 1;
    }

    // (a) Services that answer at once.
    ingram.servedNs = appalachian.servedNs = anchor.servedNs = 0;
    qint64 totalNs = 0;
    for (int i = 0; i < kRequests; ++i) {
        QElapsedTimer clock;
        clock.start();
        pty.write("ST9781414318011\n");
        if (!pty.readUntil("COMPLETE\r\n").endsWith("COMPLETE\r\n")) {
            std::fprintf(stderr, "lookup_bench: request %d not answered\n", i + 1);
            return 1;
        }
        totalNs += clock.nsecsElapsed();
    }
    const qint64 servedNs = ingram.servedNs + appalachian.servedNs + anchor.servedNs;
    const double perRequestMs = totalNs / 1e6 / kRequests;
    const double servicesMs = servedNs / 1e6 / kRequests;
    std::printf("lookup_bench: ST (CBA, 3 services answering at once), %d requests: %.3f ms per request from "
                "line feed to COMPLETE, services %.3f ms, bridge %.3f ms = %.1f%% of the whole\n",
                kRequests, perRequestMs, servicesMs, perRequestMs - servicesMs,
                100.0 * (perRequestMs - servicesMs) / perRequestMs);

    // (b) Ingram takes 5 s to answer: CPU of the bridge while it waits.
    ingram.setDelay(kSlowAnswerMs);
    const qint64 pid = bridge.process().processId();
    const double cpuBefore = cpuSeconds(pid);
    QElapsedTimer wall;
    wall.start();
    pty.write("ST9781414318011\n");
    if (!pty.readUntil("COMPLETE\r\n").endsWith("COMPLETE\r\n")) {
        std::fprintf(stderr, "lookup_bench: slow request not answered\n");
        return 1;
    }
    const double seconds = wall.nsecsElapsed() / 1e9;
    const double cpuAfter = cpuSeconds(pid);
    const double cpu = cpuAfter - cpuBefore;
    if (cpuBefore <= 0 || cpuAfter < cpuBefore) {
        std::fprintf(stderr, "lookup_bench: cannot read the bridge's CPU time\n");
        return 1;
    }
    std::printf("lookup_bench: ST with Ingram answering after %d ms: %.2f s wall, bridge CPU %.3f s (counted in "
                "steps of %.3f s) = %.2f%% of one core (target under 1%%)\n",
                kSlowAnswerMs, seconds, cpu, 1.0 / double(::sysconf(_SC_CLK_TCK)), 100.0 * cpu / seconds);
    std::fflush(stdout);
    return bridge.terminate() == 0 ? 0 : 1;
}
