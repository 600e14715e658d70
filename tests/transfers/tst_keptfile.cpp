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
};

QTEST_GUILESS_MAIN(TestKeptFile)
#include "tst_keptfile.moc"
