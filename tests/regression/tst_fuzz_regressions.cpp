// Replays the kept fuzz findings: every file under tests/regression/<target>/ goes to that
// target's entry function, which must return normally (a crash or sanitizer report fails the run).
#include "fuzz/targets/FuzzEntries.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <map>

using EntryFn = void (*)(const uint8_t*, size_t);

class tst_FuzzRegressions : public QObject {
    Q_OBJECT
private slots:
    void replay_data();
    void replay();
};

namespace {
// Each name must match a directory under the regression root. A directory with no entry here fails
// its rows with a message rather than being skipped.
const std::map<QString, EntryFn>& entries()
{
    static const std::map<QString, EntryFn> table{
        {QStringLiteral("bridge_line"), zq::fuzz::FuzzBridgeLine},
        {QStringLiteral("tagvalue"), zq::fuzz::FuzzTagValue},
        {QStringLiteral("stockreplies"), zq::fuzz::FuzzStockReplies},
        {QStringLiteral("givex"), zq::fuzz::FuzzGivex},
        {QStringLiteral("symtio"), zq::fuzz::FuzzSymtio},
        {QStringLiteral("salesrank"), zq::fuzz::FuzzSalesRank},
        {QStringLiteral("hive"), zq::fuzz::FuzzHive},
        {QStringLiteral("file_receive"), zq::fuzz::FuzzFileReceive},
    };
    return table;
}
} // namespace

void tst_FuzzRegressions::replay_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("path");
    // Targets and files are listed in name order, so row names and order stay stable between runs.
    const QDir root(QStringLiteral(ZQ_REGRESSION_DIR));
    for (const QString& target : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QDir dir(root.filePath(target));
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
            QTest::newRow(qPrintable(target + QLatin1Char('/') + name)) << target << dir.filePath(name);
    }
    // Every target also gets the empty input.
    for (const auto& [target, fn] : entries())
        QTest::newRow(qPrintable(target + QStringLiteral("/(empty)"))) << target << QString();
}

void tst_FuzzRegressions::replay()
{
    QFETCH(QString, target);
    QFETCH(QString, path);
    // Empty-input rows use these same names, so every key gets at least one row even with no kept
    // files.
    const auto entry = entries().find(target);
    QVERIFY2(entry != entries().end(), qPrintable(QStringLiteral("no fuzz target named ") + target));
    // An empty path leaves bytes empty, so the entry gets a size of zero.
    QByteArray bytes;
    if (!path.isEmpty()) {
        QFile f(path);
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(path));
        bytes = f.readAll();
    }
    // Called before each entry; the row fails only if the entry crashes or a sanitizer reports.
    zq::fuzz::EnsureApplication();
    entry->second(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
}

QTEST_GUILESS_MAIN(tst_FuzzRegressions)
#include "tst_fuzz_regressions.moc"
