/*
 * Decides when a transfer's byte counts are worth a progress line and formats it. update() is
 * called with each new count after start(), and complete() is called once at the end. Both share
 * the first report as the base of the rate and the last line's time, bytes and tenth as the test
 * for the next line.
 */
#include "base/TransferProgress.h"

#include <chrono>

namespace zq {
namespace {

qint64 SteadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int StepOf(qint64 bytes, qint64 size)
{
    // A tenth of the size: 65536 of 131072 bytes gives 5. With the size unknown it stays -1, so
    // only the 5 s interval brings new lines.
    return size > 0 ? int(bytes * TransferProgress::Steps / size) : -1;
}

QString RateText(qint64 bytesPerSecond)
{
    // Decimal units with one decimal place, e.g. 1500 B/s shows as "1.5 kB/s".
    if (bytesPerSecond < 1000)
        return QStringLiteral("%1 B/s").arg(bytesPerSecond);
    if (bytesPerSecond < 1000 * 1000)
        return QStringLiteral("%1 kB/s").arg(double(bytesPerSecond) / 1e3, 0, 'f', 1);
    return QStringLiteral("%1 MB/s").arg(double(bytesPerSecond) / 1e6, 0, 'f', 1);
}

} // namespace

// An empty clock falls back to the steady clock.
TransferProgress::TransferProgress(Clock clock) : m_clock(clock ? std::move(clock) : Clock(&SteadyMs)) {}

void TransferProgress::start(const QString& subject)
{
    m_subject = subject;
    m_firstMs.reset();
    m_firstBytes = 0;
    m_lastLineMs.reset();
    m_lastLineBytes = 0;
    m_lastLineStep = -1;
}

std::optional<QString> TransferProgress::update(qint64 bytes, qint64 size)
{
    const qint64 now = m_clock();
    // The first report fixes the rate's base even when it brings no line, e.g. a first count of 0.
    if (!m_firstMs) {
        m_firstMs = now;
        m_firstBytes = bytes;
    }
    // A count of zero, or the same count as the last line, never gives a line.
    if (bytes <= 0 || (m_lastLineMs && bytes == m_lastLineBytes))
        return std::nullopt;
    const int step = StepOf(bytes, size);
    const bool due = !m_lastLineMs || step > m_lastLineStep || now - *m_lastLineMs >= IntervalMs;
    if (!due)
        return std::nullopt;
    m_lastLineMs = now;
    m_lastLineBytes = bytes;
    m_lastLineStep = step;
    return describe(m_subject, bytes, size, rate(now, bytes));
}

qint64 TransferProgress::rate(qint64 now, qint64 bytes) const
{
    // Over less than a second, the bytes say more about the buffers on the way than about
    // the line: no rate then.
    const qint64 elapsed = now - *m_firstMs;
    // E.g. 9400 bytes more than the first report after 10000 ms gives 940 B/s.
    return elapsed >= MinRateMs ? (bytes - m_firstBytes) * 1000 / elapsed : -1;
}

std::optional<QString> TransferProgress::complete(qint64 size)
{
    // No closing line for an empty or unknown size, or when the last line already showed all size
    // bytes.
    if (size <= 0 || (m_lastLineMs && m_lastLineBytes == size))
        return std::nullopt;
    const qint64 now = m_clock();
    if (!m_firstMs) {
        m_firstMs = now;
        m_firstBytes = 0;
    }
    m_lastLineMs = now;
    m_lastLineBytes = size;
    m_lastLineStep = Steps;
    return describe(m_subject, size, size, rate(now, size));
}

QString TransferProgress::describe(const QString& subject, qint64 bytes, qint64 size, qint64 bytesPerSecond)
{
    QString text = subject + QStringLiteral(": %1").arg(bytes);
    if (size > 0)
        text += QStringLiteral(" of %1 bytes (%2 %)").arg(size).arg(bytes * 100 / size);
    else
        text += QStringLiteral(" bytes");
    if (bytesPerSecond >= 0)
        text += QStringLiteral(", ") + RateText(bytesPerSecond);
    return text;
}

} // namespace zq
