// The metrics file's text: a state built through HealthMetrics' operations gives exactly
// these lines for the family looked at (promtool and node_exporter judge the whole format in
// the end-to-end test).
#include "metrics/Exposition.h"
#include "metrics/HealthMetrics.h"

#include <QtTest>

#include <functional>

using Mutation = std::function<void(zq::HealthMetrics&)>;
// Registering the std::function type lets QTest::addColumn<Mutation> and QFETCH carry each row's
// lambda through the data table, so every row can build its own metrics state.
Q_DECLARE_METATYPE(Mutation)

namespace {

// The lines of one family ("# HELP", "# TYPE" and its samples); with a filter, only the
// samples that contain it (or the comment lines, for a filter that starts with '#').
QStringList familyLines(const QByteArray& text, const QString& family, const QString& filter)
{
    // Collected in text order, so a row's expected list also pins the order in which
    // ExpositionText emits the samples of a family.
    QStringList out;
    // Stays false until the first "# HELP" line, so nothing before any family header is ever
    // taken.
    bool inside = false;
    // SkipEmptyParts drops the empty piece after the text's final newline, which would otherwise
    // never match but would still be scanned.
    for (const QString& line : QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Each HELP line switches families. The trailing space in the match keeps family "up" from
        // also taking "zevoqln_upload_bytes_total", whose name only begins with "zevoqln_up".
        if (line.startsWith(QLatin1String("# HELP ")))
            inside = line.startsWith(QStringLiteral("# HELP zevoqln_") + family + QLatin1Char(' '));
        const bool comment = line.startsWith(QLatin1Char('#'));
        // A filter such as "zevoqln" keeps only samples, because the HELP and TYPE lines also
        // contain that text but are comments. A filter "# TYPE" keeps only comment lines. An empty
        // filter keeps the whole family.
        if (inside && (filter.isEmpty() || (comment == filter.startsWith(QLatin1Char('#')) && line.contains(filter))))
            out << line;
    }
    return out;
}

} // namespace

class TestExposition : public QObject {
    Q_OBJECT
private slots:
    void families_data();
    void families();
    void requestTextNeverReachesTheFile();
    void sampleValues_data();
    void sampleValues();
    void labelEscaping();
    void checkFile();
};

void TestExposition::families_data()
{
    QTest::addColumn<Mutation>("mutate");
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("lines");

    // Leaves the state as the constructor built it, so these rows check the values present before
    // any operation.
    const Mutation none = [](zq::HealthMetrics&) {};
    // The empty filter compares the whole family, HELP and TYPE included, not just the sample.
    QTest::newRow("running") << none << "up" << QString()
                             << QStringList{"# HELP zevoqln_up 1 while the bridge runs, 0 after a clean exit.",
                                            "# TYPE zevoqln_up gauge", "zevoqln_up 1"};
    QTest::newRow("clean exit") << Mutation([](zq::HealthMetrics& m) { m.setUp(false); }) << "up" << "zevoqln"
                                << QStringList{"zevoqln_up 0"};
    // The version label comes from the "1.2.3" passed to the constructor in families().
    QTest::newRow("version") << none << "build_info" << "zevoqln"
                             << QStringList{"zevoqln_build_info{version=\"1.2.3\"} 1"};
    // Equals the value returned by the clock lambda given in families(), read at construction.
    QTest::newRow("start time") << none << "start_time_seconds" << "zevoqln"
                                << QStringList{"zevoqln_start_time_seconds 1765000000.25"};
    QTest::newRow("heartbeat") << Mutation([](zq::HealthMetrics& m) { m.setLastWrite(1765000060.5); })
                               << "last_write_timestamp_seconds" << "zevoqln"
                               << QStringList{"zevoqln_last_write_timestamp_seconds 1765000060.5"};
    // Opens are counted whatever the link's up state, so two calls give 2 even though the link
    // ends down.
    QTest::newRow("host link opened twice, now down")
        << Mutation([](zq::HealthMetrics& m) {
               m.setHostLinkUp(true);
               m.countHostLinkOpen();
               m.setHostLinkUp(false);
               m.countHostLinkOpen();
           })
        << "host_link_opens_total" << QString()
        << QStringList{"# HELP zevoqln_host_link_opens_total Times the host link opened, first or again.",
                       "# TYPE zevoqln_host_link_opens_total counter", "zevoqln_host_link_opens_total 2"};
    // With no request counted, the family is left out entirely, HELP line included, so familyLines
    // finds no header and returns nothing.
    QTest::newRow("no request yet: no sample, no family") << none << "last_request_timestamp_seconds" << QString()
                                                           << QStringList{};
    // Both "ST…" and "st…" count as ST (2). "ZZ top" and the empty request both fall into "other"
    // (2). Samples come out ordered by label value.
    QTest::newRow("requests by code")
        << Mutation([](zq::HealthMetrics& m) {
               m.countRequest(QStringLiteral("ST9780316769488"));
               m.countRequest(QStringLiteral("st0316769487"));
               m.countRequest(QStringLiteral("ZZ top"));
               m.countRequest(QStringLiteral("C1 4111111111111111 1225"));
               m.countRequest(QString());
           })
        << "requests_total" << "zevoqln"
        << QStringList{"zevoqln_requests_total{code=\"C1\"} 1", "zevoqln_requests_total{code=\"ST\"} 2",
                       "zevoqln_requests_total{code=\"other\"} 2"};
    // Status "-1" is reported as "other"; the other codes and statuses keep their text. Rows are
    // ordered by code, then by status.
    QTest::newRow("replies by code and status")
        << Mutation([](zq::HealthMetrics& m) {
               m.countReply(QStringLiteral("ST"), QStringLiteral("data"));
               m.countReply(QStringLiteral("C1"), QStringLiteral("210"));
               m.countReply(QStringLiteral("IH"), QStringLiteral("-1"));
               m.countReply(QStringLiteral("FT"), QStringLiteral("211"));
               m.countReply(QStringLiteral("FT"), QStringLiteral("991"));
           })
        << "replies_total" << "zevoqln"
        << QStringList{"zevoqln_replies_total{code=\"C1\",status=\"210\"} 1",
                       "zevoqln_replies_total{code=\"FT\",status=\"211\"} 1",
                       "zevoqln_replies_total{code=\"FT\",status=\"991\"} 1",
                       "zevoqln_replies_total{code=\"IH\",status=\"other\"} 1",
                       "zevoqln_replies_total{code=\"ST\",status=\"data\"} 1"};
    // Buckets are cumulative and inclusive at their bound. 0.3 and 0.5 both count from le="0.5" on
    // (2), while 70 passes 60 and shows only in +Inf (3). The failed 70 s lookup still counts. The
    // sum is 0.3+0.5+70 = 70.8. The filter leaves out INGRAM's series.
    QTest::newRow("lookup histogram, cumulative buckets")
        << Mutation([](zq::HealthMetrics& m) {
               m.observeLookup(QStringLiteral("HUB"), 0.3, true);
               m.observeLookup(QStringLiteral("HUB"), 0.5, true);
               m.observeLookup(QStringLiteral("HUB"), 70, false);
               m.observeLookup(QStringLiteral("INGRAM"), 0.01, true);
           })
        << "lookup_duration_seconds" << "service=\"HUB\""
        << QStringList{"zevoqln_lookup_duration_seconds_bucket{service=\"HUB\",le=\"0.05\"} 0",
                       "zevoqln_lookup_duration_seconds_bucket{service=\"HUB\",le=\"0.1\"} 0",
                       "zevoqln_lookup_duration_seconds_bucket{service=\"HUB\",le=\"0.25\"} 0",
                       "zevoqln_lookup_duration_seconds_bucket{service=\"HUB\",le=\"0.5\"} 2",
                       "zevoqln_lookup_duration_seconds_bucket{service=\"HUB\",le=\"1\"} 2",
                       "zevoqln_lookup_duration_seconds_bucket{service=\"HUB\",le=\"2.5\"} 2",
                       "zevoqln_lookup_duration_seconds_bucket{service=\"HUB\",le=\"5\"} 2",
                       "zevoqln_lookup_duration_seconds_bucket{service=\"HUB\",le=\"10\"} 2",
                       "zevoqln_lookup_duration_seconds_bucket{service=\"HUB\",le=\"20\"} 2",
                       "zevoqln_lookup_duration_seconds_bucket{service=\"HUB\",le=\"40\"} 2",
                       "zevoqln_lookup_duration_seconds_bucket{service=\"HUB\",le=\"60\"} 2",
                       "zevoqln_lookup_duration_seconds_bucket{service=\"HUB\",le=\"+Inf\"} 3",
                       "zevoqln_lookup_duration_seconds_sum{service=\"HUB\"} 70.8",
                       "zevoqln_lookup_duration_seconds_count{service=\"HUB\"} 3"};
    QTest::newRow("lookup histogram header") << none << "lookup_duration_seconds" << "# TYPE"
                                             << QStringList{"# TYPE zevoqln_lookup_duration_seconds histogram"};
    // All known services appear at 0 before any failure. The unknown host name is reported as
    // "other", never as its own label.
    QTest::newRow("lookup failures: every service from the start, unknown ones as other")
        << Mutation([](zq::HealthMetrics& m) {
               m.observeLookup(QStringLiteral("HUB"), 1, false);
               m.observeLookup(QStringLiteral("evil.example.com"), 1, false);
           })
        << "lookup_failures_total" << "zevoqln"
        << QStringList{"zevoqln_lookup_failures_total{service=\"ANCHOR\"} 0",
                       "zevoqln_lookup_failures_total{service=\"APPALACHIAN\"} 0",
                       "zevoqln_lookup_failures_total{service=\"CONTENTSERVICE\"} 0",
                       "zevoqln_lookup_failures_total{service=\"GIVEX\"} 0",
                       "zevoqln_lookup_failures_total{service=\"HUB\"} 1",
                       "zevoqln_lookup_failures_total{service=\"INGRAM\"} 0",
                       "zevoqln_lookup_failures_total{service=\"SALESDATA\"} 0",
                       "zevoqln_lookup_failures_total{service=\"STORE\"} 0",
                       "zevoqln_lookup_failures_total{service=\"SYMTIO\"} 0",
                       "zevoqln_lookup_failures_total{service=\"other\"} 1"};
    QTest::newRow("card requests")
        << Mutation([](zq::HealthMetrics& m) {
               m.countCardRequest(true);
               m.countCardRequest(true);
               m.countCardRequest(false);
           })
        << "card_requests_total" << "zevoqln"
        << QStringList{"zevoqln_card_requests_total{result=\"answered\"} 2",
                       "zevoqln_card_requests_total{result=\"failed\"} 1"};
    QTest::newRow("card processor up") << Mutation([](zq::HealthMetrics& m) { m.setCardProcessorUp(true); })
                                       << "card_processor_up" << "zevoqln"
                                       << QStringList{"zevoqln_card_processor_up 1"};
    // Shared by the next three rows. "at" and "AT" merge into AT, and "../../etc" becomes "other".
    const Mutation transfers = [](zq::HealthMetrics& m) {
        m.countTransfer(QStringLiteral("at"), true, 1234);
        m.countTransfer(QStringLiteral("AT"), false, 0);
        m.countTransfer(QStringLiteral("GN"), true, 99);
        m.countTransfer(QStringLiteral("../../etc"), false, 0);
    };
    QTest::newRow("transfers by target and result")
        << transfers << "transfers_total" << "zevoqln"
        << QStringList{"zevoqln_transfers_total{target=\"AT\",result=\"failed\"} 1",
                       "zevoqln_transfers_total{target=\"AT\",result=\"ok\"} 1",
                       "zevoqln_transfers_total{target=\"GN\",result=\"ok\"} 1",
                       "zevoqln_transfers_total{target=\"other\",result=\"failed\"} 1"};
    // Only AT, BC, BS, ST and TP have this family, each from 0. GN's 99 bytes leave no sample, and
    // AT's failed 0-byte transfer leaves its 1234.
    QTest::newRow("upload bytes: FTP targets only")
        << transfers << "upload_bytes_total" << "zevoqln"
        << QStringList{"zevoqln_upload_bytes_total{target=\"AT\"} 1234", "zevoqln_upload_bytes_total{target=\"BC\"} 0",
                       "zevoqln_upload_bytes_total{target=\"BS\"} 0", "zevoqln_upload_bytes_total{target=\"ST\"} 0",
                       "zevoqln_upload_bytes_total{target=\"TP\"} 0"};
    // Successful transfers take the clock's time, 1765000000.25. The "other" target only failed,
    // so it has no sample.
    QTest::newRow("last success: only targets that had one")
        << transfers << "last_success_timestamp_seconds" << "zevoqln"
        << QStringList{"zevoqln_last_success_timestamp_seconds{target=\"AT\"} 1765000000.25",
                       "zevoqln_last_success_timestamp_seconds{target=\"GN\"} 1765000000.25"};
    // The restored and live times are compared whatever their order. AT keeps its live
    // 1765000000.25 over the restored 1764990000, BC takes the restored value, and the unknown XX
    // is dropped rather than shown as "other".
    QTest::newRow("last success carried over: the later time wins")
        << Mutation([](zq::HealthMetrics& m) {
               m.restoreLastSuccess(QStringLiteral("BC"), 1764990000);
               m.restoreLastSuccess(QStringLiteral("XX"), 1764990000);
               m.countTransfer(QStringLiteral("AT"), true, 1);
               m.restoreLastSuccess(QStringLiteral("AT"), 1764990000);
           })
        << "last_success_timestamp_seconds" << "zevoqln"
        << QStringList{"zevoqln_last_success_timestamp_seconds{target=\"AT\"} 1765000000.25",
                       "zevoqln_last_success_timestamp_seconds{target=\"BC\"} 1764990000"};
    // "ZMODEM" is shown lowercased as zmodem, and the unknown "kermit" becomes "other".
    QTest::newRow("serial receive failures by protocol")
        << Mutation([](zq::HealthMetrics& m) {
               m.countSerialReceiveFailure(QStringLiteral("ZMODEM"));
               m.countSerialReceiveFailure(QStringLiteral("kermit"));
           })
        << "serial_receive_failures_total" << "zevoqln"
        << QStringList{"zevoqln_serial_receive_failures_total{protocol=\"other\"} 1",
                       "zevoqln_serial_receive_failures_total{protocol=\"zmodem\"} 1"};
    // setActivityLogWriteFailures sets the total to 3 rather than adding to it. The settings
    // reload in this row must not show up in this family.
    QTest::newRow("activity log and settings")
        << Mutation([](zq::HealthMetrics& m) {
               m.setActivityLogWriteFailures(3);
               m.countSettingsReload();
           })
        << "activity_log_write_failures_total" << "zevoqln"
        << QStringList{"zevoqln_activity_log_write_failures_total 3"};
    QTest::newRow("settings reloads") << Mutation([](zq::HealthMetrics& m) { m.countSettingsReload(); })
                                      << "settings_reloads_total" << QString()
                                      << QStringList{"# HELP zevoqln_settings_reloads_total Times the stored settings were loaded again.",
                                                     "# TYPE zevoqln_settings_reloads_total counter",
                                                     "zevoqln_settings_reloads_total 1"};
}

void TestExposition::families()
{
    QFETCH(Mutation, mutate);
    QFETCH(QString, family);
    QFETCH(QString, filter);
    QFETCH(QStringList, lines);
    // The fixed clock makes every timestamp in the text equal 1765000000.25, so rows can compare
    // exact lines.
    zq::HealthMetrics metrics(QStringLiteral("1.2.3"), [] { return 1765000000.25; });
    mutate(metrics);
    QCOMPARE(familyLines(zq::ExpositionText(metrics.state()), family, filter), lines);
}

void TestExposition::requestTextNeverReachesTheFile()
{
    // This version string tries to close the label and start a forged "zevoqln_up" line. The check
    // at the end expects it replaced whole by "other", not escaped.
    zq::HealthMetrics metrics(QStringLiteral("1.2.3\"} 1\nzevoqln_up"), [] { return 1.0; });
    metrics.countRequest(QStringLiteral("C1 4111111111111111 1225 $25.00"));
    metrics.countReply(QStringLiteral("SA 6034930000000000001"), QStringLiteral("6034930000000000001"));
    metrics.countRequest(QStringLiteral("9780316769488"));
    metrics.countTransfer(QStringLiteral("secret-password"), true, 1);
    metrics.observeLookup(QStringLiteral("9780316769488"), 1, true);
    const QByteArray text = zq::ExpositionText(metrics.state());
    // Card numbers, product codes, the target name and the version text must all be missing from
    // the file. Codes, targets, services and versions are mapped to fixed labels, so no request
    // text reaches the output.
    for (const char* secret : {"4111", "603493", "9780316769488", "secret", "1.2.3"})
        QVERIFY2(!text.contains(secret), secret);
    QVERIFY(text.contains("zevoqln_build_info{version=\"other\"} 1\n"));
}

void TestExposition::sampleValues_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << "0";
    QTest::newRow("integer") << 1234567.0 << "1234567";
    QTest::newRow("timestamp with milliseconds") << 1765000000.123 << "1765000000.123";
    // The double here is slightly above 0.3, yet "0.3" is expected. The timestamp row needs 13
    // significant digits, so the formatting keeps millisecond timestamps but drops this binary
    // error.
    QTest::newRow("sum of tenths") << 0.1 + 0.2 << "0.3";
    QTest::newRow("large") << 1e20 << "1e+20";
    // Infinity is written as "+Inf", the same text the histogram's last bucket uses for its bound.
    QTest::newRow("infinity") << qInf() << "+Inf";
}

void TestExposition::sampleValues()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(zq::FormatSampleValue(value), text);
}

void TestExposition::labelEscaping()
{
    QCOMPARE(zq::EscapeLabelValue(QStringLiteral("a\"b\\c\nd")), QStringLiteral("a\\\"b\\\\c\\nd"));
}

void TestExposition::checkFile()
{
    // Items keep the given order (PORT before AT, not sorted). The item "a b\"" is reported as
    // "other". The whole-second time prints with no decimal part.
    const QByteArray text = zq::CheckExpositionText(
        {{QStringLiteral("PORT"), true}, {QStringLiteral("AT"), false}, {QStringLiteral("a b\""), true}}, 1765000000);
    QCOMPARE(text, QByteArray("# HELP zevoqln_check_ok 1 when the item of the last --check passed or is not configured.\n"
                              "# TYPE zevoqln_check_ok gauge\n"
                              "zevoqln_check_ok{item=\"PORT\"} 1\n"
                              "zevoqln_check_ok{item=\"AT\"} 0\n"
                              "zevoqln_check_ok{item=\"other\"} 1\n"
                              "# HELP zevoqln_check_timestamp_seconds When the last --check ran, in Unix seconds.\n"
                              "# TYPE zevoqln_check_timestamp_seconds gauge\n"
                              "zevoqln_check_timestamp_seconds 1765000000\n"));
}

// Runs the slots under a QCoreApplication with no GUI. Each data slot's rows run its test slot
// once per row.
QTEST_GUILESS_MAIN(TestExposition)
#include "tst_exposition.moc"
