// The file a receive replaces, set aside until the new one has arrived: what is left in the
// folder after a receive that ends, fails, or was killed before it could put the old file back,
// and what a note the bridge did not write moves (nothing).
#include "support/TestFiles.h"
#include "transfers/KeptFile.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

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
        const zq::KeptFile::Leftover leftover = zq::KeptFile::restoreLeftover(note, dir.path());
        QCOMPARE(leftover.path, path);
        QCOMPARE(leftover.error.isEmpty(), !blocked);
        QCOMPARE(QFile::exists(note), blocked);
        QCOMPARE(QFile::exists(aside), blocked);
        if (!blocked)
            QCOMPARE(readFile(path), QByteArray("OLD"));
        QCOMPARE(zq::KeptFile::restoreLeftover(note, dir.path()).path.isEmpty(), !blocked); // done once only
    }

    // A note another user of the machine root could have written or planted: it moves
    // nothing, the files it names stay as they were, and it is gone.
    void foreignNoteMovesNothing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("file outside drive C") << "outside";
        QTest::newRow("file through a linked folder") << "linked folder";
        QTest::newRow("aside not beside the file") << "elsewhere";
        QTest::newRow("note is a link") << "note link";
        QTest::newRow("note is a FIFO") << "note fifo";
    }
    void foreignNoteMovesNothing()
    {
        QFETCH(QString, kind);
        QTemporaryDir root;
        const QString driveC = root.filePath(QStringLiteral("drive_c"));
        const QString outside = root.filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(driveC) && QDir().mkpath(outside));
        QVERIFY(QFile::link(outside, driveC + QStringLiteral("/linked")));
        QString path = outside + QStringLiteral("/ROOT.DAT");
        QString aside = outside + QStringLiteral("/.ROOT.DAT.zevoqln-kept");
        if (kind == "linked folder") {
            path = driveC + QStringLiteral("/linked/ROOT.DAT");
            aside = driveC + QStringLiteral("/linked/.ROOT.DAT.zevoqln-kept");
        } else if (kind == "elsewhere") {
            path = driveC + QStringLiteral("/GOT.DAT");
            aside = outside + QStringLiteral("/.ROOT.DAT.zevoqln-kept");
        }
        QVERIFY(writeFile(outside + QStringLiteral("/ROOT.DAT"), "KEEP"));
        QVERIFY(writeFile(outside + QStringLiteral("/.ROOT.DAT.zevoqln-kept"), "PAYLOAD"));
        const QString note = root.filePath(QStringLiteral("zevoqln.kept"));
        const QByteArray text = (path + '\n' + aside + '\n').toUtf8();
        if (kind == "note link") {
            QVERIFY(writeFile(outside + QStringLiteral("/note"), text));
            QVERIFY(QFile::link(outside + QStringLiteral("/note"), note));
        } else if (kind == "note fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(note).constData(), 0600), 0);
        } else {
            QVERIFY(writeFile(note, text));
        }
        QVERIFY(zq::KeptFile::restoreLeftover(note, driveC).path.isEmpty());
        QCOMPARE(readFile(outside + QStringLiteral("/ROOT.DAT")), QByteArray("KEEP"));
        QCOMPARE(readFile(outside + QStringLiteral("/.ROOT.DAT.zevoqln-kept")), QByteArray("PAYLOAD"));
        QVERIFY(!QFileInfo(note).exists() && !QFileInfo(note).isSymLink());
        if (kind == "note link")
            QVERIFY(QFile::exists(outside + QStringLiteral("/note")));
    }
};

QTEST_GUILESS_MAIN(TestKeptFile)
#include "tst_keptfile.moc"
