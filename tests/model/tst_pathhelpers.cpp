// The path helpers: text rules of RelPath, Basename and DirName, and DirExists on drive C.
#include "platform/MachineRoot.h"
#include "model/PathHelpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace zq;

// Each `_data` slot fills a table of rows. Qt then runs the slot of the same name once per row,
// and that slot reads the row's columns back with QFETCH.
class TestPathHelpers : public QObject {
    Q_OBJECT
private slots:
    void relPath_data();
    void relPath();
    void basename_data();
    void basename();
    void dirName_data();
    void dirName();
    void dirExists_data();
    void dirExists();
};

// RelPath removes at most one trailing copy of the given separator. So "/a//" becomes "/a/", and a
// path that is only the separator stays as it is. A trailing character that is not the given
// separator is kept, and an empty separator changes nothing.
void TestPathHelpers::relPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("result");
    QTest::newRow("trailing slash dropped") << "/incoming/" << "/" << "/incoming";
    QTest::newRow("only one separator dropped") << "/a//" << "/" << "/a/";
    QTest::newRow("root stays") << "/" << "/" << "/";
    QTest::newRow("no trailing separator") << "/a/b" << "/" << "/a/b";
    QTest::newRow("empty") << "" << "/" << "";
    QTest::newRow("backslash separator") << "C:\\in\\" << "\\" << "C:\\in";
    QTest::newRow("other separator not removed") << "/a/" << "\\" << "/a/";
    QTest::newRow("empty separator") << "/a/" << "" << "/a/";
}

void TestPathHelpers::relPath()
{
    QFETCH(QString, path);
    QFETCH(QString, separator);
    QFETCH(QString, result);
    QCOMPARE(RelPath(path, separator), result);
    // RelPath takes its path by reference. This second compare checks that the fetched variable
    // itself was rewritten to the value that was returned.
    QCOMPARE(path, result); // changed in place
}

// Basename returns the text after the last given separator, and an empty string when the path ends
// in one. A separator at position 0 does not count, so "\\x.dat" comes back whole. Matching is
// case-sensitive, so "x" does not split "aXb".
void TestPathHelpers::basename_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("result");
    QTest::newRow("file in directories") << "C:\\in\\x.dat" << "\\" << "x.dat";
    QTest::newRow("no separator") << "x.dat" << "\\" << "x.dat";
    QTest::newRow("separator first only") << "\\x.dat" << "\\" << "\\x.dat";
    QTest::newRow("trailing separator") << "C:\\a\\b\\" << "\\" << "";
    QTest::newRow("slash ignored with backslash") << "C:/in/x.dat" << "\\" << "C:/in/x.dat";
    QTest::newRow("slash separator") << "/out/x.dat" << "/" << "x.dat";
    QTest::newRow("case-sensitive separator match") << "aXb" << "x" << "aXb";
    QTest::newRow("empty") << "" << "\\" << "";
}

void TestPathHelpers::basename()
{
    QFETCH(QString, path);
    QFETCH(QString, separator);
    QFETCH(QString, result);
    const QString before = path;
    QCOMPARE(Basename(path, separator), result);
    QCOMPARE(path, before);
}

// DirName splits only at a backslash and keeps that backslash. For "C:\\a/b\\c/d.dat" the last
// backslash comes before "c/d.dat", which gives "C:\\a/b\\". A path with no backslash gives an
// empty string.
void TestPathHelpers::dirName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("result");
    QTest::newRow("keeps trailing backslash") << "C:\\a\\b\\file.dat" << "C:\\a\\b\\";
    QTest::newRow("no directory") << "file.dat" << "";
    QTest::newRow("slash does not count") << "C:/a/file.dat" << "";
    QTest::newRow("mixed separators") << "C:\\a/b\\c/d.dat" << "C:\\a/b\\";
    QTest::newRow("ends in backslash") << "C:\\a\\" << "C:\\a\\";
    QTest::newRow("empty") << "" << "";
}

void TestPathHelpers::dirName()
{
    QFETCH(QString, path);
    QFETCH(QString, result);
    QCOMPARE(DirName(path), result);
}

// DirExists resolves Windows-style names under the machine root's drive C folder. A lower-case
// drive letter and forward slashes are accepted. Names that are files, on another drive, climbing
// out of drive C with "..", or empty all give false.
void TestPathHelpers::dirExists_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("exists");
    QTest::newRow("directory") << "C:\\Icverify\\ICWin404" << true;
    QTest::newRow("lower-case drive and slashes") << "c:/Icverify/ICWin404" << true;
    QTest::newRow("trailing backslash") << "C:\\Icverify\\" << true;
#ifdef Q_OS_WIN
    QTest::newRow("case does not matter") << "C:\\icverify\\ICWin404" << true;
#else
    QTest::newRow("components keep their case") << "C:\\icverify\\ICWin404" << false;
#endif
    QTest::newRow("missing") << "C:\\Icverify\\ICWin420" << false;
    QTest::newRow("a file") << "C:\\Icverify\\readme.txt" << false;
    QTest::newRow("other drive") << "D:\\Icverify" << false;
    QTest::newRow("climbs out of drive C") << "C:\\..\\..\\tmp" << false;
    QTest::newRow("empty") << "" << false;
}

void TestPathHelpers::dirExists()
{
    QFETCH(QString, name);
    QFETCH(bool, exists);
    // Each row builds a new temporary root holding the folder Icverify/ICWin404 and the file
    // Icverify/readme.txt under driveC(). No row therefore depends on another, and QTemporaryDir
    // deletes the whole tree when the row ends.
    QTemporaryDir dir;
    const MachineRoot root(dir.path());
    QVERIFY(QDir().mkpath(root.driveC() + "/Icverify/ICWin404"));
    QFile file(root.driveC() + "/Icverify/readme.txt");
    // Opening for writing creates the empty file that the "a file" row expects to be rejected as a
    // directory.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(DirExists(root, name), exists);
}

QTEST_GUILESS_MAIN(TestPathHelpers)
#include "tst_pathhelpers.moc"
