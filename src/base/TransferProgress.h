// The progress lines of one long transfer (a file received over the serial line, an upload):
// the byte counts the transfer reports become a line at its first bytes, then one each time
// the count passes a further tenth of the size or 5 s have gone by since the last line,
// whichever comes first, and a closing line at 100 % when the transfer is done. There is no
// timer: a line can only come with new bytes, so a stalled transfer stays quiet.
//
//   receiving SALES.DAT: 65536 of 131072 bytes (50 %), 940 B/s           (9600 baud)
//   uploading SALES.DAT to ftp.example.com:21: 3145728 bytes, 1.2 MB/s     (size unknown)
#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace zq {

class TransferProgress {
public:
    static constexpr qint64 IntervalMs = 5000;
    static constexpr int Steps = 10; // a line at each tenth of the size
    static constexpr qint64 MinRateMs = 1000; // lines before this show no rate

    // Milliseconds on a clock that never goes back; a steady clock unless a test passes one.
    using Clock = std::function<qint64()>;
    explicit TransferProgress(Clock clock = {});

    // A new transfer; subject says what it is ("receiving SALES.DAT").
    void start(const QString& subject);
    // The bytes moved so far and the size (-1 while unknown). Returns the line to show, when
    // one is due. The rate counts from the first report of the transfer.
    std::optional<QString> update(qint64 bytes, qint64 size);
    // The transfer is done with all size bytes: the closing line, unless the last one
    // already said as much.
    std::optional<QString> complete(qint64 size);

    // The text of a line: bytesPerSecond < 0 leaves the rate out.
    static QString describe(const QString& subject, qint64 bytes, qint64 size, qint64 bytesPerSecond);

private:
    // Bytes per second since the first report; -1 before MinRateMs.
    qint64 rate(qint64 now, qint64 bytes) const;

    Clock m_clock;
    QString m_subject;
    std::optional<qint64> m_firstMs; // the first report of this transfer
    qint64 m_firstBytes = 0;
    std::optional<qint64> m_lastLineMs;
    qint64 m_lastLineBytes = 0;
    int m_lastLineStep = -1; // tenths of the size at the last line; -1: size unknown then
};

} // namespace zq
