// Rotation of the activity log by size, its [log] settings in platform.ini, its file mode,
// and records that do not fit under a file-size limit.
#include "base/PlatformIni.h"
#include "hostlink/ActivityLog.h"
#include "platform/MachineRoot.h"
#include "support/FileSizeLimit.h"
#include "support/StderrCapture.h"

#include <QtTest>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

using namespace zq;

namespace {
constexpr int kRecords = 300;

// Record n: a card number to mask and a tail whose length varies with n.
QString recordText(int n)
{
    return QStringLiteral("R%1 4111111111111111 %2").arg(n, 4, 10, QLatin1Char('0')).arg(QString(n % 13, QLatin1Char('x')));
}

const QRegularExpression kLine(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  R(\d{4}) 411111\*{6}1111 (x*)$)"));

// The record numbers in one log file, checking that every record in it is whole.
QList<int> recordsIn(const QByteArray& bytes)
{
    QList<int> numbers;
    if (!bytes.endsWith("\r\n")) {
        qWarning("log file does not end with a whole record");
        return {-1};
    }
    QList<QByteArray> lines = bytes.split('\n');
    lines.removeLast(); // after the final line feed
    for (const QByteArray& line : lines) {
        const QRegularExpressionMatch m = kLine.match(QString::fromLatin1(line.chopped(1)));
        if (!line.endsWith('\r') || !m.hasMatch() || m.captured(2).size() != m.captured(1).toInt() % 13) {
            qWarning("split or changed record: %s", line.constData());
            return {-1};
        }
        numbers << m.captured(1).toInt();
    }
    return numbers;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class TestActivityLog : public QObject {
    Q_OBJECT
private slots:
    // The usual umask of a service, so that the file modes below are the log's own.
    void initTestCase() { ::umask(022); }

    void rotation_data()
    {
        QTest::addColumn<qint64>("maxSize");
        QTest::addColumn<int>("keep");
        QTest::addColumn<bool>("folderInTheWay"); // zevoqln.log.1 is a folder
        QTest::addColumn<bool>("allKept");        // no record falls off the oldest end
        QTest::newRow("keep 1") << qint64(1000) << 1 << false << false;
        QTest::newRow("keep 3") << qint64(1000) << 3 << false << false;
        QTest::newRow("keep 0 starts over") << qint64(1000) << 0 << false << false;
        QTest::newRow("room for all") << qint64(4096) << 10 << false << true;
        QTest::newRow("records larger than the size") << qint64(40) << 3 << false << false;
        QTest::newRow("folder in the way, keep 1") << qint64(1000) << 1 << true << true;
        QTest::newRow("folder in the way, keep 3") << qint64(1000) << 3 << true << true;
    }
    void rotation()
    {
        QFETCH(qint64, maxSize);
        QFETCH(int, keep);
        QFETCH(bool, folderInTheWay);
        QFETCH(bool, allKept);

        QTemporaryDir dir;
        const MachineRoot root(dir.path());
        QVERIFY(QDir().mkpath(root.driveC()));
        const ActivityLog log(root, "zevoqln", LogRotation{maxSize, keep});
        if (folderInTheWay)
            QVERIFY(QDir().mkpath(log.path() + ".1"));

        test::StderrCapture capture;
        for (int n = 1; n <= kRecords; ++n)
            log.WriteActivityLog(recordText(n), true);
        const QString errors = QString::fromLocal8Bit(capture.take());

        // Oldest first: zevoqln.log.<keep> ... zevoqln.log.1, zevoqln.log.
        QList<QList<int>> files;
        for (int generation = keep; generation >= 0; --generation) {
            const QString path = generation == 0 ? log.path() : log.path() + '.' + QString::number(generation);
            if (!QFileInfo(path).isFile())
                continue;
            const QByteArray bytes = readAll(path);
            files << recordsIn(bytes);
            QVERIFY2(!files.last().contains(-1), qPrintable(path));
            if (!folderInTheWay)
                QVERIFY2(bytes.size() <= maxSize || files.last().size() == 1, qPrintable(path));
        }
        QVERIFY(!QFileInfo::exists(log.path() + '.' + QString::number(keep + 1)));

        QList<int> all;
        for (const QList<int>& file : files)
            all += file;
        QVERIFY(!all.isEmpty());
        QCOMPARE(all.last(), kRecords);
        for (qsizetype i = 1; i < all.size(); ++i)
            QCOMPARE(all.at(i), all.at(i - 1) + 1);
        QCOMPARE(all.first() == 1, allKept);
        if (!allKept)
            QCOMPARE(files.size(), keep + 1);

        if (folderInTheWay) {
            QVERIFY(QFileInfo(log.path() + ".1").isDir());
            QCOMPARE(errors.count("cannot be rotated"), 1);
            for (const QString& line : errors.split('\n', Qt::SkipEmptyParts))
                QVERIFY2(line.startsWith("zevoqln: "), qPrintable(line));
        } else {
            QCOMPARE(errors, QString());
        }
        // Masked card numbers and amounts: not for every local user, in any generation.
        for (int generation = 0; generation <= keep; ++generation) {
            const QString path = generation == 0 ? log.path() : log.path() + '.' + QString::number(generation);
            struct stat st {};
            if (QFileInfo(path).isFile() && ::stat(QFile::encodeName(path).constData(), &st) == 0)
                QCOMPARE(st.st_mode & 07777, mode_t(0640));
        }
    }

    // A log and rotated copies an older version left readable to every local user become
    // private when the log is taken into use; other bits the operator chose stay.
    void olderLogBecomesPrivate()
    {
        QTemporaryDir dir;
        const MachineRoot root(dir.path());
        QVERIFY(QDir().mkpath(root.driveC()));
        const QString path = root.driveC() + "/zevoqln.log";
        const QList<std::pair<QString, mode_t>> files{{path, 0644}, {path + ".1", 0666}, {path + ".3", 0600}};
        for (const auto& [name, mode] : files) {
            QFile f(name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.close();
            QCOMPARE(::chmod(QFile::encodeName(name).constData(), mode), 0);
        }
        const ActivityLog log(root, "zevoqln", LogRotation{1000, 3});
        const QList<mode_t> expected{0640, 0640, 0600};
        for (qsizetype i = 0; i < files.size(); ++i) {
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(files.at(i).first).constData(), &st), 0);
            QCOMPARE(st.st_mode & 07777, expected.at(i));
        }
    }

    void fileSizeLimit()
    {
        // Records go on until one no longer fits under the limit: it is cut off again, the
        // failure is reported once with the system's reason, and once the limit is gone the
        // next record follows the last whole one.
        QTemporaryDir dir;
        const MachineRoot root(dir.path());
        QVERIFY(QDir().mkpath(root.driveC()));
        const ActivityLog log(root, "zevoqln", LogRotation{1 << 20, 1});
        test::StderrCapture capture;
        int n = 1;
        {
            const test::FileSizeLimit limit(1000);
            QVERIFY(limit.isSet());
            for (; n <= 40; ++n)
                log.WriteActivityLog(recordText(n), true);
        }
        const QByteArray full = readAll(log.path());
        const QList<int> before = recordsIn(full);
        QVERIFY(!before.contains(-1));
        QVERIFY2(full.size() <= 1000 && full.size() > 1000 - 60, QByteArray::number(full.size()).constData());
        log.WriteActivityLog(recordText(n), true);
        const QList<int> after = recordsIn(readAll(log.path()));
        QCOMPARE(after, before + QList<int>{n});

        const QStringList lines = QString::fromLocal8Bit(capture.take()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0), QString("zevoqln: activity log %1 cannot be written: %2").arg(log.path(), std::strerror(EFBIG)));
        QCOMPARE(lines.at(1), QString("zevoqln: activity log %1 is written again").arg(log.path()));
    }

    void recovery()
    {
        // Once the folder in the way is gone, the next record rotates and says so.
        QTemporaryDir dir;
        const MachineRoot root(dir.path());
        QVERIFY(QDir().mkpath(root.driveC()));
        const ActivityLog log(root, "zevoqln", LogRotation{200, 2});
        QVERIFY(QDir().mkpath(log.path() + ".1"));
        test::StderrCapture capture;
        for (int n = 1; n <= 10; ++n)
            log.WriteActivityLog(recordText(n), true);
        QVERIFY(QDir().rmdir(log.path() + ".1"));
        log.WriteActivityLog(recordText(11), true);
        const QString errors = QString::fromLocal8Bit(capture.take());
        QCOMPARE(errors.count('\n'), 2);
        QVERIFY(errors.contains("cannot be rotated"));
        QVERIFY(errors.contains("is rotated again"));
        QCOMPARE(recordsIn(readAll(log.path() + ".1")).size(), 10);
        QCOMPARE(recordsIn(readAll(log.path())), QList<int>{11});
    }

    void settings_data()
    {
        QTest::addColumn<QString>("section"); // the [log] lines of platform.ini
        QTest::addColumn<qint64>("maxSize");
        QTest::addColumn<int>("keep");
        QTest::addColumn<bool>("reported"); // a bad value is named on stderr
        const qint64 tenMiB = 10 * 1024 * 1024;
        QTest::newRow("defaults") << "" << tenMiB << 5 << false;
        QTest::newRow("bytes") << "max_size=4096\nkeep=1" << qint64(4096) << 1 << false;
        QTest::newRow("K suffix") << "max_size=512K\nkeep=3" << qint64(512 * 1024) << 3 << false;
        QTest::newRow("lower-case m and a comment") << "MAX_SIZE = 2m   ; two MiB\nkeep=0" << qint64(2 * 1024 * 1024) << 0
                                                    << false;
        QTest::newRow("not a size") << "max_size=lots" << tenMiB << 5 << true;
        QTest::newRow("zero size") << "max_size=0" << tenMiB << 5 << true;
        QTest::newRow("unknown suffix") << "max_size=1G" << tenMiB << 5 << true;
        QTest::newRow("size that overflows") << "max_size=99999999999999999M" << tenMiB << 5 << true;
        QTest::newRow("negative keep") << "keep=-1" << tenMiB << 5 << true;
        QTest::newRow("keep not a number") << "max_size=1M\nkeep=all" << qint64(1024 * 1024) << 5 << true;
    }
    void settings()
    {
        QFETCH(QString, section);
        QFETCH(qint64, maxSize);
        QFETCH(int, keep);
        QFETCH(bool, reported);

        test::StderrCapture capture;
        const LogRotation rotation = LogRotation::fromIni(PlatformIni::parse("[log]\n" + section + "\n[other]\nkeep=7\n"));
        const QString errors = QString::fromLocal8Bit(capture.take());
        QCOMPARE(rotation.maxSize, maxSize);
        QCOMPARE(rotation.keep, keep);
        QCOMPARE(errors.startsWith("zevoqln: platform.ini [log] "), reported);
        QCOMPARE(errors.count('\n'), reported ? 1 : 0);
    }
};

QTEST_GUILESS_MAIN(TestActivityLog)
#include "tst_activitylog.moc"
