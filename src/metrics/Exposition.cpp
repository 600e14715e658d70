/*
 * Renders the bridge's health state, and the results of the last --check, as Prometheus text
 * exposition. Writer builds the text: family sets the prefixed name and holds its HELP and TYPE
 * lines until the family's first sample, so a family that gets no samples writes nothing at all.
 * Each sample appends the name, an optional suffix, escaped labels and a formatted value.
 * ExpositionText and CheckExpositionText call family and then its samples, in order, and return
 * the text as UTF-8.
 */
#include "metrics/Exposition.h"

#include <QRegularExpression>

#include <cmath>

namespace zq {

namespace {

// Every family name gets this prefix, so "up" is written as "zevoqln_up".
const QString kPrefix = QStringLiteral("zevoqln_");

using Labels = QList<std::pair<QString, QString>>;

class Writer {
public:
    // Starts a family: its samples follow until the next family.
    void family(const QString& name, const char* type, const char* help)
    {
        m_name = kPrefix + name;
        // This replaces any header still pending, so a family left without samples leaves no HELP
        // or TYPE lines behind.
        m_header = QStringLiteral("# HELP %1 %2\n# TYPE %1 %3\n").arg(m_name, QLatin1String(help), QLatin1String(type));
    }
    void sample(double value, const Labels& labels = {}, const QString& suffix = {})
    {
        if (!m_header.isEmpty()) {
            m_text += m_header;
            m_header.clear();
        }
        m_text += m_name + suffix;
        if (!labels.isEmpty()) {
            m_text += QLatin1Char('{');
            for (qsizetype i = 0; i < labels.size(); ++i) {
                if (i > 0)
                    m_text += QLatin1Char(',');
                // Label names go out as given; only the values are escaped.
                m_text += labels[i].first + QStringLiteral("=\"") + EscapeLabelValue(labels[i].second)
                    + QLatin1Char('"');
            }
            m_text += QLatin1Char('}');
        }
        m_text += QLatin1Char(' ') + FormatSampleValue(value) + QLatin1Char('\n');
    }
    // The text is kept as a QString and converted to UTF-8 once, here at the end.
    QByteArray text() const { return m_text.toUtf8(); }

private:
    QString m_name;
    QString m_header; // written with the family's first sample
    QString m_text;
};

// Each entry of values, taken apart as key and value, becomes one sample labelled label=key, in
// the map's own order.
template <typename Map>
void samplesByLabel(Writer& w, const char* label, const Map& values)
{
    for (const auto& [key, value] : values)
        w.sample(double(value), {{QLatin1String(label), key}});
}

// Keys are pairs: key.first fills the first label and key.second the second.
template <typename Map>
void samplesByTwoLabels(Writer& w, const char* first, const char* second, const Map& values)
{
    for (const auto& [key, value] : values)
        w.sample(double(value), {{QLatin1String(first), key.first}, {QLatin1String(second), key.second}});
}

} // namespace

QString FormatSampleValue(double value)
{
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("+Inf") : QStringLiteral("-Inf");
    if (std::isnan(value))
        return QStringLiteral("NaN");
    // Whole numbers smaller than 2^53 in size are written without a point or exponent: 3.0 gives
    // "3", and 1e15 gives "1000000000000000" rather than "1e+15". -0.0 gives "0".
    if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0)
        return QString::number(qint64(value));
    // Other values use 15 significant digits, so 0.1 gives "0.1" and 2.5 gives "2.5".
    return QString::number(value, 'g', 15);
}

QString EscapeLabelValue(const QString& value)
{
    QString out;
    out.reserve(value.size());
    // Only backslash, double quote and newline are escaped: a"b becomes a\"b, and a line break
    // becomes the two characters \n.
    for (const QChar c : value) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('"'))
            out += QStringLiteral("\\\"");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else
            out += c;
    }
    return out;
}

QByteArray ExpositionText(const HealthState& s)
{
    Writer w;
    w.family(QStringLiteral("up"), "gauge", "1 while the bridge runs, 0 after a clean exit.");
    w.sample(s.up ? 1 : 0);
    w.family(QStringLiteral("build_info"), "gauge", "The running version, as a label; always 1.");
    w.sample(1, {{QStringLiteral("version"), s.version}});
    w.family(QStringLiteral("start_time_seconds"), "gauge", "When the bridge started, in Unix seconds.");
    w.sample(s.startTime);
    w.family(QStringLiteral("last_write_timestamp_seconds"), "gauge",
             "When this file was written, in Unix seconds; at least once a minute while the bridge runs.");
    w.sample(s.lastWrite);

    w.family(QStringLiteral("host_link_up"), "gauge", "1 while the serial host link is open.");
    w.sample(s.hostLinkUp ? 1 : 0);
    w.family(QStringLiteral("host_link_opens_total"), "counter", "Times the host link opened, first or again.");
    w.sample(double(s.hostLinkOpens));
    w.family(QStringLiteral("last_request_timestamp_seconds"), "gauge",
             "When the last host request arrived, in Unix seconds.");
    // Before the first request there is no sample, so the whole family is left out rather than
    // reporting 0.
    if (s.lastRequest > 0)
        w.sample(s.lastRequest);
    w.family(QStringLiteral("requests_total"), "counter", "Host requests by command code.");
    samplesByLabel(w, "code", s.requests);
    w.family(QStringLiteral("replies_total"), "counter",
             "Replies sent to the host by command code and status (the status row's code, or data).");
    samplesByTwoLabels(w, "code", "status", s.replies);

    w.family(QStringLiteral("lookup_duration_seconds"), "histogram", "Time one service exchange took.");
    // Counts are stored per bucket and made cumulative here: counts 2, 3 and 0 over three bounds
    // are written as 2, 5 and 5. A bucket missing from h.buckets reads as 0.
    for (const auto& [service, h] : s.lookupDuration) {
        quint64 cumulative = 0;
        for (qsizetype i = 0; i < kLookupBuckets.size(); ++i) {
            cumulative += h.buckets.value(i);
            w.sample(double(cumulative),
                     {{QStringLiteral("service"), service}, {QStringLiteral("le"), FormatSampleValue(kLookupBuckets[i])}},
                     QStringLiteral("_bucket"));
        }
        // The +Inf bucket is the total count, so exchanges above the last bound are counted only
        // there.
        w.sample(double(h.count), {{QStringLiteral("service"), service}, {QStringLiteral("le"), QStringLiteral("+Inf")}},
                 QStringLiteral("_bucket"));
        w.sample(h.sum, {{QStringLiteral("service"), service}}, QStringLiteral("_sum"));
        w.sample(double(h.count), {{QStringLiteral("service"), service}}, QStringLiteral("_count"));
    }
    w.family(QStringLiteral("lookup_failures_total"), "counter",
             "Service exchanges that ended without an answer (error, time-out, reply too large).");
    samplesByLabel(w, "service", s.lookupFailures);

    w.family(QStringLiteral("card_processor_up"), "gauge", "1 while the card processor's object is running.");
    w.sample(s.cardProcessorUp ? 1 : 0);
    w.family(QStringLiteral("card_requests_total"), "counter", "Card requests by result (answered, failed).");
    samplesByLabel(w, "result", s.cardRequests);

    w.family(QStringLiteral("transfers_total"), "counter", "FT requests by target and result (ok, failed).");
    samplesByTwoLabels(w, "target", "result", s.transfers);
    w.family(QStringLiteral("upload_bytes_total"), "counter", "Bytes uploaded by FTP per target.");
    samplesByLabel(w, "target", s.uploadBytes);
    w.family(QStringLiteral("last_success_timestamp_seconds"), "gauge",
             "When an FT request for the target last succeeded, in Unix seconds.");
    samplesByLabel(w, "target", s.lastSuccess);

    w.family(QStringLiteral("serial_receive_failures_total"), "counter",
             "Files from the host that failed to arrive over the serial line, by protocol.");
    samplesByLabel(w, "protocol", s.serialReceiveFailures);
    w.family(QStringLiteral("activity_log_write_failures_total"), "counter",
             "Activity log records that could not be written.");
    w.sample(double(s.activityLogWriteFailures));
    w.family(QStringLiteral("settings_reloads_total"), "counter", "Times the stored settings were loaded again.");
    w.sample(double(s.settingsReloads));
    return w.text();
}

QByteArray CheckExpositionText(const QList<std::pair<QString, bool>>& items, double now)
{
    Writer w;
    w.family(QStringLiteral("check_ok"), "gauge", "1 when the item of the last --check passed or is not configured.");
    // Item names are the report's fixed upper-case words (PORT, CARD, INGRAM, AT ...).
    static const QRegularExpression itemName(QStringLiteral("^[A-Z]{2,16}$"));
    // An item name that is not two to sixteen capital letters is written as "other", so the label
    // carries only those fixed words.
    for (const auto& [item, ok] : items)
        w.sample(ok ? 1 : 0, {{QStringLiteral("item"), itemName.match(item).hasMatch() ? item : QStringLiteral("other")}});
    w.family(QStringLiteral("check_timestamp_seconds"), "gauge", "When the last --check ran, in Unix seconds.");
    w.sample(now);
    return w.text();
}

} // namespace zq
