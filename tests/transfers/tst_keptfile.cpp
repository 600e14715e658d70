// The file a receive replaces, set aside until the new one has arrived: what is left in the
// folder after a receive that ends, fails, or was killed before it could put the old file back.
#include "support/TestFiles.h"
#include "transfers/KeptFile.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using zq::test::readFile;
using zq::test::writeFile;

class TestKeptFile : public QObject {
    Q_OBJECT
private slots:
    void whatTheFolderHolds_data()
    {
        QTest::addColumn<bool>("leftoverOfKilledRun"); // the old file aside, a killed run's part under the name
        QTest::addColumn<bool>("arrived");             // the new file arrived whole
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("failed receive") << false << false << QByteArray("OLD");
        QTest::newRow("whole receive") << false << true << QByteArray("NEW");
        QTest::newRow("failed receive after a killed one") << true << false << QByteArray("OLD");
        QTest::newRow("whole receive after a killed one") << true << true << QByteArray("NEW");
    }
    void whatTheFolderHolds()
    {
        QFETCH(bool, leftoverOfKilledRun);
        QFETCH(bool, arrived);
        QFETCH(QByteArray, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("GOT.DAT"));
        const QString aside = dir.filePath(QStringLiteral(".GOT.DAT.zevoqln-kept"));
        if (leftoverOfKilledRun) {
            QVERIFY(writeFile(path, "PART OF A KILLED RUN"));
            QVERIFY(writeFile(aside, "OLD"));
        } else {
            QVERIFY(writeFile(path, "OLD"));
        }
        {
            zq::KeptFile kept(dir.filePath(QStringLiteral("note")));
            QVERIFY(kept.setAside(path));
            QVERIFY(writeFile(path, arrived ? "NEW" : "PART"));
            if (arrived)
                kept.replace();
        }
        QCOMPARE(readFile(path), expected);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("GOT.DAT")});
    }

    // At the start after a killed run, the note names the file it left aside. A file that
    // cannot go back (here a folder stands under its name) stays aside, named, for the next.
    void leftoverOfAKilledRun_data()
    {
        QTest::addColumn<bool>("blocked");
        QTest::newRow("put back over the part") << false;
        QTest::newRow("cannot go back") << true;
    }
    void leftoverOfAKilledRun()
    {
        QFETCH(bool, blocked);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("GOT.DAT"));
        const QString aside = dir.filePath(QStringLiteral(".GOT.DAT.zevoqln-kept"));
        const QString note = dir.filePath(QStringLiteral("note"));
        QVERIFY(writeFile(aside, "OLD"));
        if (blocked)
            QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("GOT.DAT/inside")));
        else
            QVERIFY(writeFile(path, "PART"));
        QVERIFY(writeFile(note, (path + '\n' + aside + '\n').toUtf8()));
        const zq::KeptFile::Leftover leftover = zq::KeptFile::restoreLeftover(note);
        QCOMPARE(leftover.path, path);
        QCOMPARE(leftover.error.isEmpty(), !blocked);
        QCOMPARE(QFile::exists(note), blocked);
        QCOMPARE(QFile::exists(aside), blocked);
        if (!blocked)
            QCOMPARE(readFile(path), QByteArray("OLD"));
        QCOMPARE(zq::KeptFile::restoreLeftover(note).path.isEmpty(), !blocked); // done once only
    }
};

QTEST_GUILESS_MAIN(TestKeptFile)
#include "tst_keptfile.moc"
