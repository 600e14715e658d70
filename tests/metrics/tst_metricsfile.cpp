// The metrics file on disk: written whole at start, after a change no sooner than a second
// after the last write, with up 0 at the end; success times survive a restart; a folder
// that cannot be written leaves the bridge going and is written once it can be.
#include "base/PlatformIni.h"
#include "metrics/HealthMetrics.h"
#include "metrics/MetricsFile.h"

#include <QtTest>

namespace {
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

class TestMetricsFile : public QObject {
    Q_OBJECT
private slots:
    void folderFromPlatformIni();
    void writesAtStartAfterChangesAndAtTheEnd();
    void successTimesSurviveARestart();
    void folderThatCannotBeWritten();
    void checkFile();
};

void TestMetricsFile::folderFromPlatformIni()
{
    QCOMPARE(zq::MetricsFolder(zq::PlatformIni::parse(QStringLiteral("[Metrics]\nDIR = /var/lib/x \n"))),
             QStringLiteral("/var/lib/x"));
    QCOMPARE(zq::MetricsFolder(zq::PlatformIni::parse(QStringLiteral("[log]\nkeep=2\n"))), QString());
}

void TestMetricsFile::writesAtStartAfterChangesAndAtTheEnd()
{
    QTemporaryDir dir;
    zq::HealthMetrics metrics(QStringLiteral("1.0.0"));
    zq::MetricsFile file(metrics, dir.path());
    const QString path = dir.filePath(QStringLiteral("zevoqln.prom"));
    QCOMPARE(file.path(), path);

    QElapsedTimer sinceStart;
    sinceStart.start();
    file.start();
    QVERIFY(readAll(path).contains("\nzevoqln_up 1\n"));
    QVERIFY(!readAll(path).contains("zevoqln_requests_total"));

    // A change right after a write waits for the rest of the second, then goes out once.
    metrics.countRequest(QStringLiteral("ST123"));
    metrics.countRequest(QStringLiteral("ST456"));
    QCoreApplication::processEvents();
    QVERIFY(!readAll(path).contains("zevoqln_requests_total"));
    QTRY_VERIFY_WITH_TIMEOUT(readAll(path).contains("zevoqln_requests_total{code=\"ST\"} 2\n"), 5000);
    QVERIFY(sinceStart.elapsed() >= zq::MetricsFile::MinIntervalMs - 50);

    file.stop();
    const QByteArray last = readAll(path);
    QVERIFY(last.contains("\nzevoqln_up 0\n"));
    // Nothing is left beside the file, and nothing is written after the end.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("zevoqln.prom")});
    metrics.countRequest(QStringLiteral("ST789"));
    QTest::qWait(zq::MetricsFile::MinIntervalMs + 200);
    QCOMPARE(readAll(path), last);
}

void TestMetricsFile::successTimesSurviveARestart()
{
    QTemporaryDir dir;
    {
        zq::HealthMetrics metrics(QStringLiteral("1.0.0"), [] { return 1765000000.5; });
        zq::MetricsFile file(metrics, dir.path());
        file.start();
        metrics.countTransfer(QStringLiteral("AT"), true, 10);
        file.stop();
    }
    zq::HealthMetrics metrics(QStringLiteral("1.0.0"), [] { return 1765090000.0; });
    zq::MetricsFile file(metrics, dir.path());
    file.start();
    QVERIFY(readAll(file.path()).contains("\nzevoqln_last_success_timestamp_seconds{target=\"AT\"} 1765000000.5\n"));
    QVERIFY(readAll(file.path()).contains("\nzevoqln_upload_bytes_total{target=\"AT\"} 0\n"));
}

void TestMetricsFile::folderThatCannotBeWritten()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("later"));
    zq::HealthMetrics metrics(QStringLiteral("1.0.0"));
    zq::MetricsFile file(metrics, folder);
    file.start(); // the folder does not exist yet: reported, and the program goes on
    QVERIFY(!QFile::exists(file.path()));
    QVERIFY(QDir().mkpath(folder));
    metrics.countSettingsReload();
    QTRY_VERIFY_WITH_TIMEOUT(readAll(file.path()).contains("\nzevoqln_settings_reloads_total 1\n"), 5000);
}

void TestMetricsFile::checkFile()
{
    QTemporaryDir dir;
    QVERIFY(zq::WriteCheckFile(dir.path(), {{QStringLiteral("PORT"), false}}, 5));
    QVERIFY(readAll(dir.filePath(QStringLiteral("zevoqln_check.prom"))).contains("\nzevoqln_check_ok{item=\"PORT\"} 0\n"));
    QVERIFY(!zq::WriteCheckFile(dir.filePath(QStringLiteral("missing")), {}, 5));
}

QTEST_GUILESS_MAIN(TestMetricsFile)
#include "tst_metricsfile.moc"
