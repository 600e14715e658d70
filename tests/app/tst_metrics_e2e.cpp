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
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

using namespace zq::test;

namespace {

const QString kModeKey = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ICVERIFY, Inc.\\ICVERIFY for Windows\\Preferences\\Mode Section]";
const QByteArray kIngramReply =
    "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n<Result><MatchingRecs>1</MatchingRecs>"
    "<PubListPrice>12.5</PubListPrice><PubDate>092007</PubDate><Discount>REG</Discount><Stock>"
    "<NV><OnHand>15</OnHand><OnOrder>2</OnOrder></NV></Stock></Result>";

// Ingram's web service: every GET gets the one record, then the connection closes.
class IngramService : public QObject {
public:
    IngramService()
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                const auto answer = [socket] {
                    if (!socket->peek(1 << 16).contains("\r\n\r\n"))
                        return;
                    socket->readAll();
                    socket->write(kIngramReply);
                    socket->disconnectFromHost();
                };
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

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A series as "name{label="value",...}" with its labels sorted, without job and instance.
QString seriesKey(const QJsonObject& metric)
{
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
    QProcess m_nodeExporter;
    QProcess m_prometheus;
    QNetworkAccessManager m_http;

    // Every zevoqln_ and textfile series Prometheus has now, by seriesKey; empty on an error.
    QMap<QString, double> query(int prometheusPort)
    {
        QUrl url(QStringLiteral("http://127.0.0.1:%1/api/v1/query").arg(prometheusPort));
        url.setQuery(QUrlQuery{{"query", "{__name__=~\"zevoqln_.*|node_textfile_scrape_error\"}"}});
        std::unique_ptr<QNetworkReply> reply(m_http.get(QNetworkRequest(url)));
        QSignalSpy done(reply.get(), &QNetworkReply::finished);
        if (!done.wait(10000))
            return {};
        QMap<QString, double> values;
        const QJsonArray result = QJsonDocument::fromJson(reply->readAll())["data"]["result"].toArray();
        for (const QJsonValue& series : result)
            values[seriesKey(series["metric"].toObject())] = series["value"][1].toString().toDouble();
        return values;
    }

private slots:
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
        bridge.writeIni(QString("[metrics]\ndir=%1\n[hosts]\ningram=%2\n[icverify]\ncommand=/usr/bin/python3 %3 %4\n")
                            .arg(metricsDir.path(), ingram.address(),
                                 qEnvironmentVariable("ZQ_SOURCE_DIR") + "/tests/payments/fake_icverify.py",
                                 bridge.root() + "/processor.log"));
        bridge.writeHive("REGEDIT4\n\n" + kModeKey + "\n\"Training\"=\"OFF\"\n\n"
                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEVO\\ZEVOQLN]\n\"VERSION\"=\"CBA\"\n");
        QVERIFY(bridge.start({"--port", pty.slavePath()}));

        // The start-up lookup and this one: Ingram answers, Appalachian and Anchor refuse.
        pty.write("ST9780316769488\n");
        QVERIFY(pty.readUntil("COMPLETE\r\n").contains("Ingram\tNV\t15\t2"));
        pty.write("FT BC SALES.DAT\n");
        QCOMPARE(pty.readUntil("\r\n"), QByteArray("984\tBNC-SDA Not Configured\r\n"));
        pty.write("C1 4111111111111111 1225 B C $25.00 E\n");
        QVERIFY(pty.readUntil("\r\n").startsWith("210\tACK "));

        const QString file = metricsDir.filePath("zevoqln.prom");
        QTRY_VERIFY2_WITH_TIMEOUT(readFile(file).contains("zevoqln_card_requests_total{result=\"answered\"} 1\n"),
                                  readFile(file).constData(), 10000);
        QVERIFY(!readFile(file).contains("4111111111111111"));
        QVERIFY(!readFile(file).contains("9780316769488"));

        // promtool's lint of the exposition: no complaint at all.
        QProcess promtool;
        promtool.setProcessChannelMode(QProcess::MergedChannels);
        promtool.start("promtool", {"check", "metrics"});
        promtool.write(readFile(file));
        promtool.closeWriteChannel();
        QVERIFY(promtool.waitForFinished(30000));
        QCOMPARE(QString::fromUtf8(promtool.readAll()), QString());
        QCOMPARE(promtool.exitCode(), 0);

        const int exporterPort = freeLoopbackPort();
        m_nodeExporter.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_nodeExporter.start("prometheus-node-exporter",
                             {"--collector.disable-defaults", "--collector.textfile",
                              "--collector.textfile.directory=" + metricsDir.path(),
                              QString("--web.listen-address=127.0.0.1:%1").arg(exporterPort)});
        QVERIFY(m_nodeExporter.waitForStarted());

        QTemporaryDir prometheusDir;
        QFile config(prometheusDir.filePath("prometheus.yml"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QString("global: {scrape_interval: 1s, evaluation_interval: 1s}\n"
                             "scrape_configs:\n  - job_name: till\n    static_configs:\n"
                             "      - targets: ['127.0.0.1:%1']\n").arg(exporterPort).toUtf8());
        config.close();
        const int prometheusPort = freeLoopbackPort();
        m_prometheus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_prometheus.setStandardErrorFile(prometheusDir.filePath("prometheus.log"));
        m_prometheus.start("prometheus", {"--config.file=" + config.fileName(),
                                          "--storage.tsdb.path=" + prometheusDir.filePath("data"),
                                          QString("--web.listen-address=127.0.0.1:%1").arg(prometheusPort)});
        QVERIFY(m_prometheus.waitForStarted());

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
        while (waited.elapsed() < 60000) {
            got = query(prometheusPort);
            if (got.contains("zevoqln_up"))
                break;
            QTest::qWait(250);
        }
        QVERIFY2(got.contains("zevoqln_up"), qPrintable(QString::fromUtf8(readFile(prometheusDir.filePath("prometheus.log")))));
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            QVERIFY2(got.contains(it.key()), qPrintable(it.key()));
            QVERIFY2(got.value(it.key()) == it.value(),
                     qPrintable(QString("%1 is %2, not %3").arg(it.key()).arg(got.value(it.key())).arg(it.value())));
        }
        QVERIFY(!got.contains("zevoqln_transfers_total{result=\"ok\",target=\"BC\"}"));
        QCOMPARE(got.keys().filter("zevoqln_build_info{version=").size(), 1);
        const double now = QDateTime::currentSecsSinceEpoch();
        QVERIFY(qAbs(got.value("zevoqln_last_write_timestamp_seconds") - now) < 120);
        QVERIFY(qAbs(got.value("zevoqln_last_request_timestamp_seconds") - now) < 120);
        QVERIFY(got.value("zevoqln_start_time_seconds") <= got.value("zevoqln_last_request_timestamp_seconds"));

        // A clean exit leaves zevoqln_up 0 behind.
        QCOMPARE(bridge.terminate(), 0);
        QVERIFY(readFile(file).contains("\nzevoqln_up 0\n"));
    }

    // A folder that cannot be written is said once; the bridge serves on.
    void unwritableFolderIsReportedOnce()
    {
        QTemporaryDir dir;
        const QString notAFolder = dir.filePath("file");
        QFile(notAFolder).open(QIODevice::WriteOnly);
        PtyPair pty;
        BridgeProcess bridge;
        bridge.writeIni(QString("[metrics]\ndir=%1\n").arg(notAFolder));
        QVERIFY(bridge.start({"--port", pty.slavePath()}));
        bridge.waitForStderr("metrics file");
        pty.write("FT BC SALES.DAT\n");
        QCOMPARE(pty.readUntil("\r\n"), QByteArray("984\tBNC-SDA Not Configured\r\n"));
        pty.write("FT BC SALES.DAT\n");
        QCOMPARE(pty.readUntil("\r\n"), QByteArray("984\tBNC-SDA Not Configured\r\n"));
        QCOMPARE(bridge.terminate(), 0);
        QCOMPARE(bridge.stderrText().count("metrics file"), 1);
    }
};

QTEST_GUILESS_MAIN(TestMetricsE2E)
#include "tst_metrics_e2e.moc"
