// Symtio transaction ids never repeat from one till: two in one second, the hour the autumn
// clock change repeats, a clock stepped back, and each of these across a restart (the last
// id kept in its file).
#include "lookups/TransactionIds.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace zq;

namespace {
// A local clock the test moves: each id is taken at the next of the given times.
struct Clock {
    QList<QDateTime> times;
    int next = 0;
    QDateTime operator()() { return times.at(qMin(next++, int(times.size()) - 1)); }
};

QDateTime at(const QString& text)
{
    return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}
} // namespace

class TestTransactionIds : public QObject {
    Q_OBJECT
private slots:
    void ids_data();
    void ids();
    void keptAcrossARestart();
    void unusableFile();
};

void TestTransactionIds::ids_data()
{
    QTest::addColumn<QStringList>("clock"); // local times, one per id
    QTest::addColumn<QStringList>("ids");

    QTest::newRow("the clock's second when it is free")
        << QStringList{"2026-03-05 17:08:09", "2026-03-05 17:08:11"} << QStringList{"20260305170809", "20260305170811"};
    QTest::newRow("three in one second take the next seconds")
        << QStringList{"2026-03-05 17:08:09", "2026-03-05 17:08:09", "2026-03-05 17:08:09", "2026-03-05 17:08:10"}
        << QStringList{"20260305170809", "20260305170810", "20260305170811", "20260305170812"};
    QTest::newRow("clock stepped back an hour")
        << QStringList{"2026-06-01 10:00:00", "2026-06-01 09:00:05"} << QStringList{"20260601100000", "20260601100001"};
    QTest::newRow("the next second runs over midnight and the year")
        << QStringList{"2026-12-31 23:59:59", "2026-12-31 23:59:59"} << QStringList{"20261231235959", "20270101000000"};
}

void TestTransactionIds::ids()
{
    QFETCH(QStringList, clock);
    QFETCH(QStringList, ids);
    Clock c;
    for (const QString& t : clock)
        c.times << at(t);
    TransactionIds transactionIds(QString(), std::ref(c));
    QStringList got;
    for (int i = 0; i < ids.size(); ++i)
        got << transactionIds.next();
    QCOMPARE(got, ids);
}

// The autumn change repeats 01:00-02:00 local time; a restart in between must not forget.
void TestTransactionIds::keptAcrossARestart()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("zevoqln.txid");
    Clock before{{at("2026-11-01 01:59:30")}};
    QCOMPARE(TransactionIds(file, std::ref(before)).next(), QStringLiteral("20261101015930"));
    Clock after{{at("2026-11-01 01:10:00"), at("2026-11-01 01:10:00")}};
    TransactionIds restarted(file, std::ref(after));
    QCOMPARE(restarted.next(), QStringLiteral("20261101015931"));
    QCOMPARE(restarted.next(), QStringLiteral("20261101015932"));
    QVERIFY(!restarted.writeFailed());
    QFile kept(file);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("20261101015932\n"));
}

// A file that holds no id is taken for none; one that cannot be written is said, and the
// ids still never repeat while the program runs.
void TestTransactionIds::unusableFile()
{
    QTemporaryDir dir;
    const QString garbage = dir.filePath("garbage");
    QFile g(garbage);
    QVERIFY(g.open(QIODevice::WriteOnly));
    g.write("99999999999999\n");
    g.close();
    Clock c{{at("2026-03-05 17:08:09")}};
    QCOMPARE(TransactionIds(garbage, std::ref(c)).next(), QStringLiteral("20260305170809"));

    // The last possible id: the next cannot have 14 digits, so the clock's is taken.
    QVERIFY(g.open(QIODevice::WriteOnly | QIODevice::Truncate));
    g.write("99991231235959\n");
    g.close();
    Clock late{{at("2026-03-05 17:08:09")}};
    QCOMPARE(TransactionIds(garbage, std::ref(late)).next(), QStringLiteral("20260305170809"));

#ifndef Q_OS_WIN
    // A FIFO in its place is not opened (that would wait for a writer for ever).
    const QString fifo = dir.filePath("fifo");
    QVERIFY(QProcess::execute(QStringLiteral("mkfifo"), {fifo}) == 0);
    Clock fifoClock{{at("2026-03-05 17:08:09")}};
    QCOMPARE(TransactionIds(fifo, std::ref(fifoClock)).next(), QStringLiteral("20260305170809"));
#endif

    Clock same{{at("2026-03-05 17:08:09")}};
    TransactionIds unwritable(dir.filePath("no/such/folder/txid"), std::ref(same));
    QCOMPARE(unwritable.next(), QStringLiteral("20260305170809"));
    QVERIFY(unwritable.writeFailed());
    QCOMPARE(unwritable.next(), QStringLiteral("20260305170810"));
}

QTEST_GUILESS_MAIN(TestTransactionIds)
#include "tst_transactionids.moc"
