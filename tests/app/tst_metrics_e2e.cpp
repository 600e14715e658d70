// The metrics file through the real monitoring path: the bridge, with platform.ini
// [metrics] dir in a temporary folder, serves a stock lookup (Ingram answering on 127.0.0.1,
// the two stock servers refusing), an FT that fails and a card sale through the fake
// processor; then Debian's node_exporter serves the folder with its textfile collector
// only, a real Prometheus scrapes it every second, and its HTTP API must give each series
// the value those requests make. promtool finds nothing to say about the file.
#include "support/BridgeProcess.h"
#include "support/PtyPair.h"
#include "support/ServerTools.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

#include <sys/socket.h>

using namespace zq::test;

namespace {

// Section header of the registry hive that seriesReachPrometheus writes, with the Training value
// set to OFF beneath it.
const QString kModeKey = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ICVERIFY, Inc.\\ICVERIFY for Windows\\Preferences\\Mode Section]";
// Canned HTTP/1.0 answer with one record and an NV stock row of 15 on hand and 2 on order, which
// the bridge must relay as "Ingram\tNV\t15\t2"; seededFaults cuts it at indexOf("<OnHand>") + 10,
// the 8 tag characters plus "15", so the cut reply ends mid-element.
const QByteArray kIngramReply =
    "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n<Result><MatchingRecs>1</MatchingRecs>"
    "<PubListPrice>12.5</PubListPrice><PubDate>092007</PubDate><Discount>REG</Discount><Stock>"
    "<NV><OnHand>15</OnHand><OnOrder>2</OnOrder></NV></Stock></Result>";

// Ingram's web service: every GET gets the one record, then the connection closes.
class IngramService : public QObject {
public:
    // Listens on a loopback port chosen by the OS; address() reports that port, so the ini must be
    // written after construction.
    IngramService()
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // Drains every queued socket, since one newConnection signal can stand for several
            // pending connections.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                const auto answer = [socket] {
                    // Waits for the blank line that ends the headers; peek leaves the bytes
                    // buffered, so a later readyRead sees the whole request again.
                    if (!socket->peek(1 << 16).contains("\r\n\r\n"))
                        return;
                    socket->readAll();
                    socket->write(kIngramReply);
                    socket->disconnectFromHost();
                };
                // The socket is the context object, so the connection goes away with it; the
                // disconnect that follows the reply then frees the socket through deleteLater.
                connect(socket, &QTcpSocket::readyRead, socket, answer);
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                answer(); // the request may have come before the connection was taken

            }
        });
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    QTcpServer m_server;
};

// A service whose next exchanges fail as the test says: refused (nothing listens on its port
// then), reset once the request has come, cut (part of its answer, then the close), or
// answered.
class FaultyService : public QObject {
public:
    // seededFaults picks a fault as Fault(random.bounded(4)), so these four values and their order
    // set which faults a seed produces.
    enum Fault { Answer, Refuse, Reset, Cut };

    // complete says when the bytes received so far form a whole request; answer is the full reply
    // and cut a shortened one sent before a normal close.
    FaultyService(std::function<bool(const QByteArray&)> complete, QByteArray answer, QByteArray cut)
        : m_complete(std::move(complete)), m_answer(std::move(answer)), m_cut(std::move(cut))
    {
        m_server.listen(QHostAddress::LocalHost);
        // The port is kept so setFault can listen again on the same port after a Refuse, keeping
        // the address handed to the bridge valid.
        m_port = m_server.serverPort();
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // The fault is fixed when the connection is accepted, so a later setFault only
                // changes exchanges that start afterwards.
                const Fault fault = m_fault;
                // Shared because the lambda is copied into the readyRead connection and also
                // called directly below; both copies must append to one buffer.
                auto received = std::make_shared<QByteArray>();
                const auto serve = [this, socket, fault, received] {
                    *received += socket->readAll();
                    if (!m_complete(*received))
                        return;
                    // Cuts the readyRead link to this object so the reply or reset is done only
                    // once, however many more bytes arrive.
                    socket->disconnect(this);
                    if (fault == Reset) {
                        // SO_LINGER on with a zero timeout makes abort() close with a TCP reset
                        // instead of a normal FIN, so the bridge sees its request answered by a
                        // reset.
                        const linger hard{1, 0};
                        ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                        socket->abort();
                        return;
                    }
                    socket->write(fault == Cut ? m_cut : m_answer);
                    socket->disconnectFromHost();
                };
                connect(socket, &QTcpSocket::readyRead, this, serve);
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                // Serves data that was buffered before the readyRead connection existed.
                serve();
            }
        });
    }
    // The next exchanges meet this fault.
    void setFault(Fault fault)
    {
        // Refuse closes the listener so connection attempts are refused; any other fault listens
        // again on m_port if the listener is closed.
        m_fault = fault;
        if (fault == Refuse)
            m_server.close();
        else if (!m_server.isListening())
            m_server.listen(QHostAddress::LocalHost, m_port);
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

private:
    QTcpServer m_server;
    quint16 m_port = 0;
    std::function<bool(const QByteArray&)> m_complete;
    QByteArray m_answer;
    QByteArray m_cut;
    Fault m_fault = Answer;
};

// The samples of a metrics file, by series as written.
QMap<QString, double> samples(const QByteArray& text)
{
    // Parses the text exposition: blank and # lines are skipped, and each line is split at its
    // last space, e.g. `zevoqln_up 1` gives key "zevoqln_up" and 1.0; a repeated series keeps its
    // last value.
    QMap<QString, double> values;
    for (const QByteArray& line : text.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype blank = line.lastIndexOf(' ');
        values[QString::fromUtf8(line.left(blank))] = line.mid(blank + 1).toDouble();
    }
    return values;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A missing or unreadable file yields an empty array, so the polling checks just try again.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A series as "name{label="value",...}" with its labels sorted, without job and instance.
QString seriesKey(const QJsonObject& metric)
{
    // Drops __name__ plus the job and instance labels Prometheus adds per target, then sorts, e.g.
    // service="INGRAM",le="+Inf" becomes
    // zevoqln_lookup_duration_seconds_bucket{le="+Inf",service="INGRAM"}, the form of the expected
    // keys.
    QStringList labels;
    for (auto it = metric.begin(); it != metric.end(); ++it)
        if (it.key() != "__name__" && it.key() != "job" && it.key() != "instance")
            labels << it.key() + "=\"" + it.value().toString() + "\"";
    labels.sort();
    const QString name = metric.value("__name__").toString();
    return labels.isEmpty() ? name : name + "{" + labels.join(',') + "}";
}

} // namespace

class TestMetricsE2E : public QObject {
    Q_OBJECT
private:
    // Members rather than locals so cleanup() can stop them even when a failed check leaves the
    // test function early.
    QProcess m_nodeExporter;
    QProcess m_prometheus;
    QNetworkAccessManager m_http;

    // Every zevoqln_ and textfile series Prometheus has now, by seriesKey; empty on an error.
    QMap<QString, double> query(int prometheusPort)
    {
        QUrl url(QStringLiteral("http://127.0.0.1:%1/api/v1/query").arg(prometheusPort));
        // Instant query for every zevoqln_ series plus node_textfile_scrape_error, which
        // node_exporter reports for its reading of the folder.
        url.setQuery(QUrlQuery{{"query", "{__name__=~\"zevoqln_.*|node_textfile_scrape_error\"}"}});
        // unique_ptr deletes the reply on every return, including the timeout.
        std::unique_ptr<QNetworkReply> reply(m_http.get(QNetworkRequest(url)));
        QSignalSpy done(reply.get(), &QNetworkReply::finished);
        // After 10 seconds without an answer the empty map makes the caller's polling loop try
        // again.
        if (!done.wait(10000))
            return {};
        QMap<QString, double> values;
        const QJsonArray result = QJsonDocument::fromJson(reply->readAll())["data"]["result"].toArray();
        for (const QJsonValue& series : result)
            values[seriesKey(series["metric"].toObject())] = series["value"][1].toString().toDouble();
        return values;
    }

private slots:
    // Runs after each test function, so a failure does not leave node_exporter or Prometheus
    // running into the next test.
    void cleanup()
    {
        stopServer(m_prometheus);
        stopServer(m_nodeExporter);
    }

    void seriesReachPrometheus()
    {
        QTemporaryDir metricsDir;
        IngramService ingram;
        PtyPair pty;
        BridgeProcess bridge;
        QDir().mkpath(bridge.driveC() + "/Icverify/ICWin420");
        // The icverify command runs fake_icverify.py from ZQ_SOURCE_DIR with python3, logging to
        // processor.log in the bridge root; the metrics dir is the temporary folder whose file is
        // checked below.
        bridge.writeIni(QString("[metrics]\ndir=%1\n[hosts]\ningram=%2\n[icverify]\ncommand=/usr/bin/python3 %3 %4\n")
                            .arg(metricsDir.path(), ingram.address(),
                                 qEnvironmentVariable("ZQ_SOURCE_DIR") + "/tests/payments/fake_icverify.py",
                                 bridge.root() + "/processor.log"));
        bridge.writeHive("REGEDIT4\n\n" + kModeKey + "\n\"Training\"=\"OFF\"\n\n"
                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEVO\\ZEVOQLN]\n\"VERSION\"=\"CBA\"\n");
        QVERIFY(bridge.start({"--port", pty.slavePath()}));

        // The start-up lookup and this one: Ingram answers, Appalachian and Anchor refuse.
        pty.write("ST9780316769488\n");
        // Together with the start-up lookup this makes the two INGRAM lookups and the two refused
        // APPALACHIAN and ANCHOR failures in expected.
        QVERIFY(pty.readUntil("COMPLETE\r\n").contains("Ingram\tNV\t15\t2"));
        pty.write("FT BC SALES.DAT\n");
        // This FT fails with 984, which expected counts as one failed BC transfer with 0 upload
        // bytes.
        QCOMPARE(pty.readUntil("\r\n"), QByteArray("984\tBNC-SDA Not Configured\r\n"));
        pty.write("C1 4111111111111111 1225 B C $25.00 E\n");
        // The card sale through the fake processor is acknowledged with 210, the answered card
        // request in expected.
        QVERIFY(pty.readUntil("\r\n").startsWith("210\tACK "));

        const QString file = metricsDir.filePath("zevoqln.prom");
        // Waits until the written file reflects the card answer; on timeout the message shows the
        // file's contents.
        QTRY_VERIFY2_WITH_TIMEOUT(readFile(file).contains("zevoqln_card_requests_total{result=\"answered\"} 1\n"),
                                  readFile(file).constData(), 10000);
        // The file must carry neither the card number nor the ISBN sent in the requests above.
        QVERIFY(!readFile(file).contains("4111111111111111"));
        QVERIFY(!readFile(file).contains("9780316769488"));

        // promtool's lint of the exposition: no complaint at all.
        QProcess promtool;
        // Merged channels make any stderr output count as a complaint in the empty-output
        // comparison.
        promtool.setProcessChannelMode(QProcess::MergedChannels);
        // With no file argument promtool check metrics reads the exposition from standard input,
        // hence the write and closeWriteChannel.
        promtool.start("promtool", {"check", "metrics"});
        promtool.write(readFile(file));
        promtool.closeWriteChannel();
        QVERIFY(promtool.waitForFinished(30000));
        QCOMPARE(QString::fromUtf8(promtool.readAll()), QString());
        QCOMPARE(promtool.exitCode(), 0);

        const int exporterPort = freeLoopbackPort();
        m_nodeExporter.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Default collectors are disabled, so apart from node_exporter's own series only the
        // textfile collector reads metricsDir.
        m_nodeExporter.start("prometheus-node-exporter",
                             {"--collector.disable-defaults", "--collector.textfile",
                              "--collector.textfile.directory=" + metricsDir.path(),
                              QString("--web.listen-address=127.0.0.1:%1").arg(exporterPort)});
        QVERIFY(m_nodeExporter.waitForStarted());

        QTemporaryDir prometheusDir;
        QFile config(prometheusDir.filePath("prometheus.yml"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        // A one-second scrape interval lets the series appear well within the 60-second polling
        // loop below.
        config.write(QString("global: {scrape_interval: 1s, evaluation_interval: 1s}\n"
                             "scrape_configs:\n  - job_name: till\n    static_configs:\n"
                             "      - targets: ['127.0.0.1:%1']\n").arg(exporterPort).toUtf8());
        config.close();
        const int prometheusPort = freeLoopbackPort();
        m_prometheus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Prometheus's stderr goes to a log file that is printed if the series never appear.
        m_prometheus.setStandardErrorFile(prometheusDir.filePath("prometheus.log"));
        m_prometheus.start("prometheus", {"--config.file=" + config.fileName(),
                                          "--storage.tsdb.path=" + prometheusDir.filePath("data"),
                                          QString("--web.listen-address=127.0.0.1:%1").arg(prometheusPort)});
        QVERIFY(m_prometheus.waitForStarted());

        // Keys are in seriesKey form; HUB is 0 because no IH request was sent, and zevoqln_up is
        // still 1 while the bridge runs.
        const QMap<QString, double> expected{
            {"node_textfile_scrape_error", 0},
            {"zevoqln_up", 1},
            {"zevoqln_host_link_up", 1},
            {"zevoqln_host_link_opens_total", 1},
            {"zevoqln_requests_total{code=\"ST\"}", 1},
            {"zevoqln_requests_total{code=\"FT\"}", 1},
            {"zevoqln_requests_total{code=\"C1\"}", 1},
            {"zevoqln_replies_total{code=\"ST\",status=\"data\"}", 1},
            {"zevoqln_replies_total{code=\"FT\",status=\"984\"}", 1},
            {"zevoqln_replies_total{code=\"C1\",status=\"210\"}", 1},
            {"zevoqln_lookup_duration_seconds_count{service=\"INGRAM\"}", 2},
            {"zevoqln_lookup_duration_seconds_bucket{le=\"+Inf\",service=\"INGRAM\"}", 2},
            {"zevoqln_lookup_duration_seconds_count{service=\"APPALACHIAN\"}", 2},
            {"zevoqln_lookup_failures_total{service=\"APPALACHIAN\"}", 2},
            {"zevoqln_lookup_failures_total{service=\"ANCHOR\"}", 2},
            {"zevoqln_lookup_duration_seconds_count{service=\"HUB\"}", 0},
            {"zevoqln_card_processor_up", 1},
            {"zevoqln_card_requests_total{result=\"answered\"}", 1},
            {"zevoqln_card_requests_total{result=\"failed\"}", 0},
            {"zevoqln_transfers_total{result=\"failed\",target=\"BC\"}", 1},
            {"zevoqln_upload_bytes_total{target=\"BC\"}", 0},
            {"zevoqln_activity_log_write_failures_total", 0},
            {"zevoqln_settings_reloads_total", 0},
        };
        // Prometheus has the series once its first scrapes are in.
        QMap<QString, double> got;
        QElapsedTimer waited;
        waited.start();
        // Polls every 250 ms for up to 60 seconds until the first scrape of the textfile has
        // reached Prometheus.
        while (waited.elapsed() < 60000) {
            got = query(prometheusPort);
            if (got.contains("zevoqln_up"))
                break;
            QTest::qWait(250);
        }
        QVERIFY2(got.contains("zevoqln_up"), qPrintable(QString::fromUtf8(readFile(prometheusDir.filePath("prometheus.log")))));
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            QVERIFY2(got.contains(it.key()), qPrintable(it.key()));
            // Exact equality suffices since every expected value is a whole count or 0/1.
            QVERIFY2(got.value(it.key()) == it.value(),
                     qPrintable(QString("%1 is %2, not %3").arg(it.key()).arg(got.value(it.key())).arg(it.value())));
        }
        // A failed FT must not create an ok transfer series at all.
        QVERIFY(!got.contains("zevoqln_transfers_total{result=\"ok\",target=\"BC\"}"));
        // Exactly one build_info series, whatever its version label.
        QCOMPARE(got.keys().filter("zevoqln_build_info{version=").size(), 1);
        const double now = QDateTime::currentSecsSinceEpoch();
        // Both timestamps must lie within two minutes of the test's clock.
        QVERIFY(qAbs(got.value("zevoqln_last_write_timestamp_seconds") - now) < 120);
        QVERIFY(qAbs(got.value("zevoqln_last_request_timestamp_seconds") - now) < 120);
        QVERIFY(got.value("zevoqln_start_time_seconds") <= got.value("zevoqln_last_request_timestamp_seconds"));

        // A clean exit leaves zevoqln_up 0 behind.
        QCOMPARE(bridge.terminate(), 0);
        // After a clean exit the file is written once more; the leading newline matches the whole
        // zevoqln_up line, not a series whose name merely ends in it.
        QVERIFY(readFile(file).contains("\nzevoqln_up 0\n"));
    }

    // A seeded run of requests to services that fail now and then, each in its own way: every
    // failure the host is told is a lookup failure of its service, every reply it is sent is
    // counted, and nothing else.
    void seededFaults()
    {
        // Leading bytes shared by the givex fake's full answer and its cut, which stops partway
        // through the amount.
        const QByteArray frameB = QByteArray("\x02" "B\x1c" "9\x1c" "0\x1c");
        // The INGRAM and HUB fakes treat a request as complete once it ends with three CRLF pairs.
        FaultyService ingram([](const QByteArray& r) { return r.endsWith("\r\n\r\n\r\n"); }, kIngramReply,
                             kIngramReply.left(kIngramReply.indexOf("<OnHand>") + 10));
        FaultyService hub([](const QByteArray& r) { return r.endsWith("\r\n\r\n\r\n"); },
                          "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n210 Found\n",
                          "HTTP/1.0 200 OK\r\nContent-Length: 40\r\n\r\n210 Fo");
        // The SYMTIO fake waits for an "&action=" parameter and a final CRLF; the GIVEX fake below
        // waits for the first \x03 byte.
        FaultyService symtio([](const QByteArray& r) { return r.contains("&action=") && r.endsWith("\r\n"); },
                             "HTTP/1.0 200 OK\r\n\r\n<R><ACTIVATION_STATUS>Activated</ACTIVATION_STATUS></R>",
                             "HTTP/1.0 200 OK\r\nContent-Length: 90\r\n\r\n<R><ACTIVATION_ST");
        FaultyService givex([](const QByteArray& r) { return r.contains('\x03'); }, frameB + "150.00\x03", frameB + "15.");

        QTemporaryDir metricsDir;
        PtyPair pty;
        BridgeProcess bridge;
        bridge.writeIni(QString("[metrics]\ndir=%1\n[hosts]\ningram=%2\n").arg(metricsDir.path(), ingram.address()));
        bridge.writeHive(QString("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEVO\\ZEVOQLN]\n\"VERSION\"=\"NONE\"\n"
                                 "\"IH_SITE\"=\"%1\"\n\"SYM_SA\"=\"%2\"\n\"G_USEGIVEX\"=\"1\"\n\"G_IP\"=\"127.0.0.1\"\n"
                                 "\"G_PORT\"=\"%3\"\n")
                             .arg(hub.address(), symtio.address(), givex.address().section(':', 1)));
        QVERIFY(bridge.start({"--port", pty.slavePath()}));

        struct Kind {
            QByteArray request;
            QString service;
            FaultyService* fake;
            QByteArray answered; // the reply's status when the service answers
        };
        // The first two characters of each request (ST, IH, SY, IN) are the code label its reply
        // is counted under.
        const QList<Kind> kinds{{"ST9781414318011", "INGRAM", &ingram, "data"},
                                {"IH INV", "HUB", &hub, "210"},
                                {"SY 9781414318011 ACT-77 19.95 ACTIVATE 1.20 30301", "SYMTIO", &symtio, "210"},
                                {"IN 6035123412341234", "GIVEX", &givex, "210"}};
        // The start-up stock request has asked Ingram once, and it answered.
        QMap<QString, int> exchanges{{"INGRAM", 1}};
        QMap<QString, int> failures;
        QMap<QString, int> replies; // "code,status" as the series labels them
        // A fixed seed gives the same sequence of kinds and faults on every run, so a failure can
        // be reproduced.
        QRandomGenerator random(20260531);
        for (int i = 0; i < 60; ++i) {
            const Kind& kind = kinds.at(int(random.bounded(kinds.size())));
            const auto fault = FaultyService::Fault(random.bounded(4));
            // Set before the request is written, so the connection the bridge opens for it meets
            // this fault.
            kind.fake->setFault(fault);
            pty.write(kind.request + "\n");
            const bool stock = kind.service == "INGRAM";
            // A stock reply ends with a COMPLETE line; every other reply is one line.
            const QByteArray reply = pty.readUntil(stock ? QByteArray("COMPLETE\r\n") : QByteArray("\r\n"));
            QVERIFY2(reply.endsWith("\r\n"), reply.constData());
            // What the host was told: an answer, a failure row, or (a stock service that never
            // answered) no rows.
            const QByteArray status = stock ? QByteArray("data") : reply.left(reply.indexOf('\t'));
            // Every request is one exchange of its service whatever the fault, matching
            // lookup_duration_seconds_count.
            ++exchanges[kind.service];
            const bool failed = fault != FaultyService::Answer;
            if (failed)
                ++failures[kind.service];
            if (stock)
                QCOMPARE(reply.contains("\n989\tIncomplete Reply\t"), fault == FaultyService::Cut);
            else
                QCOMPARE(status != kind.answered, failed);
            // A -1 status is expected under the label other, e.g. "IN,other".
            ++replies[kind.request.left(2) + "," + (status == "-1" ? QByteArray("other") : status)];
        }

        const QString file = metricsDir.filePath("zevoqln.prom");
        // Waits until the file shows the GIVEX tally before all series are read from one snapshot.
        QTRY_VERIFY_WITH_TIMEOUT(samples(readFile(file)).value("zevoqln_lookup_duration_seconds_count{service=\"GIVEX\"}")
                                     == exchanges.value("GIVEX"),
                                 10000);
        const QMap<QString, double> got = samples(readFile(file));
        for (const Kind& kind : kinds) {
            const QString service = "{service=\"" + kind.service + "\"}";
            QCOMPARE(got.value("zevoqln_lookup_duration_seconds_count" + service), double(exchanges.value(kind.service)));
            QCOMPARE(got.value("zevoqln_lookup_failures_total" + service), double(failures.value(kind.service)));
        }
        double sent = 0;
        for (auto it = got.begin(); it != got.end(); ++it)
            if (it.key().startsWith("zevoqln_replies_total"))
                sent += it.value();
        // The 60 requests must account for every counted reply; nothing else may add one.
        QCOMPARE(sent, 60.0);
        for (auto it = replies.begin(); it != replies.end(); ++it) {
            const QStringList key = it.key().split(',');
            const QString series = QString("zevoqln_replies_total{code=\"%1\",status=\"%2\"}").arg(key.at(0), key.at(1));
            QCOMPARE(got.value(series), double(it.value()));
        }
        QCOMPARE(bridge.terminate(), 0);
    }

    // A folder that cannot be written is said once; the bridge serves on.
    void unwritableFolderIsReportedOnce()
    {
        QTemporaryDir dir;
        // A regular file at the configured dir path makes every metrics write fail.
        const QString notAFolder = dir.filePath("file");
        QFile(notAFolder).open(QIODevice::WriteOnly);
        PtyPair pty;
        BridgeProcess bridge;
        bridge.writeIni(QString("[metrics]\ndir=%1\n").arg(notAFolder));
        QVERIFY(bridge.start({"--port", pty.slavePath()}));
        // Waits for the first report before sending requests, so the count at the end covers later
        // writes too.
        bridge.waitForStderr("metrics file");
        pty.write("FT BC SALES.DAT\n");
        QCOMPARE(pty.readUntil("\r\n"), QByteArray("984\tBNC-SDA Not Configured\r\n"));
        // A second request would prompt another write; the bridge must keep answering without a
        // new report.
        pty.write("FT BC SALES.DAT\n");
        QCOMPARE(pty.readUntil("\r\n"), QByteArray("984\tBNC-SDA Not Configured\r\n"));
        QCOMPARE(bridge.terminate(), 0);
        QCOMPARE(bridge.stderrText().count("metrics file"), 1);
    }
};

// Main without a GUI application; the event loop it runs drives the sockets, the network manager
// and QSignalSpy waits.
QTEST_GUILESS_MAIN(TestMetricsE2E)
#include "tst_metrics_e2e.moc"
