/*
 * Keeps one HealthState that each count or set method updates in place. Every raw name is first
 * passed through label() against a fixed list, so map keys are only listed names or "other". Most
 * methods then emit changed(), which MetricsFile uses to schedule a write. setLastWrite and
 * restoreLastSuccess never emit, and setCardProcessorUp and setActivityLogWriteFailures emit only
 * when the value really changes. Time stamps come from the clock passed in, which defaults to
 * wall-clock Unix seconds.
 */
#include "metrics/HealthMetrics.h"

#include <QDateTime>
#include <QRegularExpression>

namespace zq {

const QStringList& HealthMetrics::hostCodes()
{
    static const QStringList codes{"FT", "C1", "C2", "C3", "C5", "C6", "CR", "SA", "RE",
                                   "IN", "DE", "SY", "IH", "SS", "ST"};
    return codes;
}

const QStringList& HealthMetrics::services()
{
    static const QStringList names{"INGRAM", "CONTENTSERVICE", "APPALACHIAN", "ANCHOR", "SALESDATA", "HUB", "GIVEX", "STORE", "SYMTIO"};
    return names;
}

const QStringList& HealthMetrics::ftTargets()
{
    static const QStringList codes{"AT", "BC", "BS", "ST", "TP", "GN", "SY"};
    return codes;
}

const QStringList& HealthMetrics::uploadTargets()
{
    static const QStringList codes{"AT", "BC", "BS", "ST", "TP"};
    return codes;
}

const QStringList& HealthMetrics::protocols()
{
    static const QStringList names{"zmodem", "ymodem", "xmodem"};
    return names;
}

// A linear, case-insensitive search that returns the list's own spelling, so label(hostCodes(),
// "c1") gives "C1" and "zz" gives "other".
QString HealthMetrics::label(const QStringList& list, const QString& value)
{
    for (const QString& item : list)
        if (item.compare(value, Qt::CaseInsensitive) == 0)
            return item;
    return QStringLiteral("other");
}

HealthMetrics::HealthMetrics(const QString& version, std::function<double()> now, QObject* parent)
    : QObject(parent),
      m_now(now ? std::move(now) : [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; })
{
    // Accepts 1 to 32 letters, digits, '.', '+', '~' or '-': "1.2.0+b3" is kept, but "1.2 beta"
    // (it has a space) is exported as "other".
    static const QRegularExpression versionText(QStringLiteral("^[0-9A-Za-z.+~-]{1,32}$"));
    m_state.version = versionText.match(version).hasMatch() ? version : QStringLiteral("other");
    m_state.startTime = m_now();
    // Series that alerts divide or take rates of exist from the start, at zero.
    for (const QString& service : services()) {
        // Sized to the 11 bounds, so every listed service exports a full zero histogram before its
        // first lookup.
        m_state.lookupDuration[service].buckets.fill(0, kLookupBuckets.size());
        m_state.lookupFailures[service] = 0;
    }
    m_state.cardRequests[QStringLiteral("answered")] = 0;
    m_state.cardRequests[QStringLiteral("failed")] = 0;
    for (const QString& target : uploadTargets())
        m_state.uploadBytes[target] = 0;
}

void HealthMetrics::setUp(bool up)
{
    m_state.up = up;
    emit changed();
}

void HealthMetrics::setLastWrite(double when)
{
    m_state.lastWrite = when; // the writer's own stamp: no change to announce
}

void HealthMetrics::setHostLinkUp(bool up)
{
    m_state.hostLinkUp = up;
    emit changed();
}

void HealthMetrics::countHostLinkOpen()
{
    ++m_state.hostLinkOpens;
    emit changed();
}

void HealthMetrics::countRequest(const QString& line)
{
    // left(2) of a shorter line is the whole line, so "C" gives "other"; "ft..." counts as "FT".
    ++m_state.requests[label(hostCodes(), line.left(2))];
    // Stamped for every line, including those labelled "other".
    m_state.lastRequest = m_now();
    emit changed();
}

void HealthMetrics::countReply(const QString& line, const QString& status)
{
    static const QRegularExpression threeDigits(QStringLiteral("^[0-9]{3}$"));
    // Only "data" or exactly three digits are kept: "404" stays, while "4040" and "ok" become
    // "other".
    const QString statusLabel = status == QLatin1String("data") || threeDigits.match(status).hasMatch()
        ? status
        : QStringLiteral("other");
    ++m_state.replies[{label(hostCodes(), line.left(2)), statusLabel}];
    emit changed();
}

void HealthMetrics::observeLookup(const QString& service, double seconds, bool answered)
{
    const QString name = label(services(), service);
    // operator[] creates the "other" histogram on first use; the resize then gives it its buckets,
    // and does nothing for preset services.
    Histogram& h = m_state.lookupDuration[name];
    h.buckets.resize(kLookupBuckets.size());
    // Only the first bound at or above seconds is counted, so the buckets are not cumulative: 0.3
    // s lands in the 0.5 bucket only. A value above 60 s, or NaN, lands in no bucket but still
    // adds to sum and count.
    for (int i = 0; i < kLookupBuckets.size(); ++i) {
        if (seconds <= kLookupBuckets[i]) {
            ++h.buckets[i];
            break;
        }
    }
    h.sum += seconds;
    ++h.count;
    if (!answered)
        ++m_state.lookupFailures[name];
    emit changed();
}

void HealthMetrics::setCardProcessorUp(bool up)
{
    if (m_state.cardProcessorUp == up)
        return;
    m_state.cardProcessorUp = up;
    emit changed();
}

void HealthMetrics::countCardRequest(bool answered)
{
    ++m_state.cardRequests[answered ? QStringLiteral("answered") : QStringLiteral("failed")];
    emit changed();
}

void HealthMetrics::countTransfer(const QString& target, bool succeeded, qint64 bytes)
{
    const QString name = label(ftTargets(), target);
    // Every ending is counted by target and result. On success an unlisted target stamps
    // lastSuccess["other"], and GN or SY add no bytes because they are not upload targets.
    ++m_state.transfers[{name, succeeded ? QStringLiteral("ok") : QStringLiteral("failed")}];
    if (succeeded) {
        m_state.lastSuccess[name] = m_now();
        if (uploadTargets().contains(name) && bytes > 0)
            m_state.uploadBytes[name] += quint64(bytes);
    }
    emit changed();
}

void HealthMetrics::restoreLastSuccess(const QString& target, double when)
{
    const QString name = label(ftTargets(), target);
    // Unlike countTransfer, an unlisted target or a non-positive time is dropped. The later of the
    // known and restored times wins, so an older file value never replaces a success counted in
    // this run.
    if (name == QLatin1String("other") || when <= 0)
        return;
    const auto known = m_state.lastSuccess.find(name);
    if (known == m_state.lastSuccess.end() || known->second < when)
        m_state.lastSuccess[name] = when;
}

void HealthMetrics::countSerialReceiveFailure(const QString& protocol)
{
    ++m_state.serialReceiveFailures[label(protocols(), protocol)];
    emit changed();
}

void HealthMetrics::setActivityLogWriteFailures(quint64 failures)
{
    // The count is replaced, not added to.
    if (m_state.activityLogWriteFailures == failures)
        return;
    m_state.activityLogWriteFailures = failures;
    emit changed();
}

void HealthMetrics::countSettingsReload()
{
    ++m_state.settingsReloads;
    emit changed();
}

} // namespace zq
