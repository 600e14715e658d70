// Which progress lines a transfer's byte counts make: the first bytes, each further tenth of
// the size, 5 s after the last line when bytes keep coming, and nothing otherwise. The clock
// is the test's own, so every line and rate is exact.
#include "base/TransferProgress.h"

#include <QTest>

using namespace zq;

namespace {
// The subject every start() gets; lines() prepends it with ": " to each expected line, so the data
// rows hold only the text after it.
const QString kSubject = QStringLiteral("receiving X.DAT");

// count reports "ms bytes size", one every stepMs with stepBytes more each time.
QStringList steady(int count, qint64 stepMs, qint64 stepBytes, qint64 size)
{
    // Report i is made at i*stepMs with i*stepBytes. The first report is therefore always "0 0
    // size": for example, steady(3, 100, 40, 1000) gives "0 0 1000", "100 40 1000" and "200 80
    // 1000".
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << QStringLiteral("%1 %2 %3").arg(i * stepMs).arg(i * stepBytes).arg(size);
    return out;
}
} // namespace

class TestTransferProgress : public QObject {
    Q_OBJECT
private slots:
    void lines_data();
    void lines();
};

void TestTransferProgress::lines_data()
{
    // Each report is "ms bytes size" (size -1: unknown) or "start" for the next transfer.
    QTest::addColumn<QStringList>("reports");
    QTest::addColumn<QStringList>("expected"); // what follows "receiving X.DAT: "

    // 26 reports of 40 more bytes every 100 ms reach 1000 bytes at 2500 ms, which is 400 B/s. 400
    // bytes arrive at 1000 ms, and that is the first line with a rate. 80 and 160 bytes make no
    // line because they pass no new tenth.
    QTest::newRow("known size, fast: the first bytes, then each tenth passed; a rate after 1 s")
        << steady(26, 100, 40, 1000)
        << QStringList{"40 of 1000 bytes (4 %)",   "120 of 1000 bytes (12 %)",
                       "200 of 1000 bytes (20 %)",  "320 of 1000 bytes (32 %)",
                       "400 of 1000 bytes (40 %), 400 B/s",  "520 of 1000 bytes (52 %), 400 B/s",
                       "600 of 1000 bytes (60 %), 400 B/s",  "720 of 1000 bytes (72 %), 400 B/s",
                       "800 of 1000 bytes (80 %), 400 B/s",  "920 of 1000 bytes (92 %), 400 B/s",
                       "1000 of 1000 bytes (100 %), 400 B/s"};
    // The reports come at 0 to 12000 ms with 2000 bytes per second. Lines fall at 1000 ms, 6000 ms
    // and 11000 ms, 5 s apart.
    QTest::newRow("size unknown: every 5 s")
        << steady(13, 1000, 2000, -1)
        << QStringList{"2000 bytes, 2.0 kB/s", "12000 bytes, 2.0 kB/s", "22000 bytes, 2.0 kB/s"};
    // A tenth is 100000 bytes. The lines come at 1 s, then at 6 s (5 s later), at 10 s (the tenth
    // comes first), at 15 s and at 20 s.
    QTest::newRow("known size, slow: 5 s or the next tenth, whichever comes first")
        << steady(21, 1000, 10000, 1000000)
        << QStringList{"10000 of 1000000 bytes (1 %), 10.0 kB/s", "60000 of 1000000 bytes (6 %), 10.0 kB/s",
                       "100000 of 1000000 bytes (10 %), 10.0 kB/s", "150000 of 1000000 bytes (15 %), 10.0 kB/s",
                       "200000 of 1000000 bytes (20 %), 10.0 kB/s"};
    // The reports at 10000 and 20000 ms bring no new bytes and make no line. The last line is 600
    // bytes over the 20.1 s since the first report. That is 29.85, shown as 29, so the rate is
    // cut, not rounded.
    QTest::newRow("no new bytes: nothing to say, however long")
        << QStringList{"0 0 -1", "100 0 -1", "200 500 -1", "10000 500 -1", "20000 500 -1", "20100 600 -1"}
        << QStringList{"500 bytes", "600 bytes, 29 B/s"};
    // 700 bytes in 2 s is 350 B/s. 760 bytes at 3 s stays in the 70 % tenth, and less than 5 s has
    // passed, so it makes no line.
    QTest::newRow("a jump over several tenths: one line")
        << QStringList{"0 0 1000", "1000 100 1000", "2000 700 1000", "3000 760 1000", "4000 1000 1000"}
        << QStringList{"100 of 1000 bytes (10 %), 100 B/s", "700 of 1000 bytes (70 %), 350 B/s",
                       "1000 of 1000 bytes (100 %), 250 B/s"};
    // The rate counts the bytes added since the first report: (256 - 128) bytes in 1 s is 128 B/s.
    QTest::newRow("size learned after the first bytes; the rate counts from the first report")
        << QStringList{"0 128 -1", "1000 256 1280", "2000 384 1280"}
        << QStringList{"128 bytes", "256 of 1280 bytes (20 %), 128 B/s", "384 of 1280 bytes (30 %), 128 B/s"};
    // 1234567 bytes in 1 s is shown with one decimal as 1.2 MB/s.
    QTest::newRow("megabytes per second")
        << QStringList{"0 0 -1", "1000 1234567 -1"} << QStringList{"1234567 bytes, 1.2 MB/s"};
    // After start() the base is the report at 50000 ms: 100 bytes in 1 s. The line for 150 bytes
    // is skipped because it is still in the 10 % tenth and less than 5 s has passed.
    QTest::newRow("a new transfer starts over")
        << QStringList{"0 0 1000", "1000 500 1000", "start", "50000 0 1000", "51000 100 1000", "52000 150 1000"}
        << QStringList{"500 of 1000 bytes (50 %), 500 B/s", "100 of 1000 bytes (10 %), 100 B/s"};
}

void TestTransferProgress::lines()
{
    QFETCH(QStringList, reports);
    QFETCH(QStringList, expected);

    qint64 now = 0;
    // The clock reads now by reference, so setting now before each update() makes that report's
    // time.
    TransferProgress progress([&now] { return now; });
    progress.start(kSubject);
    QStringList lines;
    for (const QString& report : reports) {
        if (report == QLatin1String("start")) {
            progress.start(kSubject);
            continue;
        }
        const QStringList fields = report.split(QLatin1Char(' '));
        now = fields.at(0).toLongLong();
        // update() returns an empty optional when the report has nothing to say.
        if (const std::optional<QString> line = progress.update(fields.at(1).toLongLong(), fields.at(2).toLongLong()))
            lines << *line;
    }
    for (QString& line : expected)
        line.prepend(kSubject + QStringLiteral(": "));
    QCOMPARE(lines, expected);
}

QTEST_APPLESS_MAIN(TestTransferProgress)
#include "tst_transferprogress.moc"
