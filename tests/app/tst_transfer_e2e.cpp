// The FT command end to end: the host sends a request over a pseudo-terminal, gets
// "211\tCommand OK", sends the file with lrzsz (sz, or sb for YMODEM) and reads the final
// reply line, while real pyftpdlib servers receive the uploads. Replies and the files on
// the servers and on drive C are compared byte for byte. vsftpd (FTPS) and OpenSSH (SFTP)
// take uploads with the trust and key that platform.ini names.
#include "support/BridgeProcess.h"
#include "support/FtpServerFixture.h"
#include "support/PtyPair.h"
#include "support/ServerTools.h"
#include "support/SshdFixture.h"
#include "support/VsftpdFixture.h"

#include "base/PumpUntil.h"
#include "protocols/serialfile/ZmodemFrames.h"

#include "support/TestFiles.h"

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <unistd.h>
#include <utility>

using namespace zq::test;

namespace {

const QByteArray kAck = "211\tCommand OK\r\n";
const QByteArray kProbe = "FT BC\n";
const QByteArray kProbeReply = "983\tCommand Missing Parameters\r\n";
// A reply line: three digits, a tab, text, CR LF. File-transfer protocol bytes from the
// bridge (ZMODEM hex headers, YMODEM control characters) never hold a tab.
const QRegularExpression kReplyLine(QStringLiteral("\\d{3}\\t[^\\r\\n]*\\r\\n"));

QByteArray fileContent(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// A REG_SZ setting in hex(1) form, which can hold any byte.
QString regHexEntry(const QString& name, const QString& value)
{
    return QStringLiteral("\"%1\"=hex(1):%2\n").arg(name, QString::fromLatin1((value.toLatin1() + '\0').toHex(',')));
}

// Every file below dir, as paths relative to it.
QStringList filesUnder(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

QString regEntry(const QString& name, const QString& value)
{
    QString escaped = value;
    escaped.replace(QStringLiteral("\\"), QStringLiteral("\\\\")).replace(QStringLiteral("\""), QStringLiteral("\\\""));
    return QStringLiteral("\"%1\"=\"%2\"\n").arg(name, escaped);
}

// The host's end of the line: records every byte the bridge sends and, while the host's
// file-transfer program runs, passes the bytes after a given point to its stdin and its
// stdout to the bridge.
class HostEnd : public QObject {
public:
    explicit HostEnd(PtyPair& pty) : m_pty(pty), m_notifier(pty.masterFd(), QSocketNotifier::Read)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] { drain(); });
        connect(&m_program, &QProcess::readyReadStandardOutput, this, [this] {
            QByteArray bytes = m_program.readAllStandardOutput();
            if (m_passLimit >= 0)
                bytes = bytes.left(qMax<qint64>(0, m_passLimit - m_passed));
            if (m_pauseAt >= 0 && m_passed + bytes.size() >= m_pauseAt) {
                // The line stalls here: nothing passes either way until the pause ends, then
                // what was held back goes on at once.
                const qint64 before = qMax<qint64>(0, m_pauseAt - m_passed);
                m_held += bytes.mid(before);
                bytes.truncate(before);
                m_pauseAt = -1;
                m_paused = true;
                QTimer::singleShot(m_pauseMs, this, [this] {
                    m_paused = false;
                    forward();
                    release();
                });
            }
            if ((m_paused || !m_held.isEmpty()) && !bytes.isEmpty()) {
                m_held += bytes;
                return;
            }
            m_passed += bytes.size();
            m_pty.write(bytes);
        });
        m_program.setProcessChannelMode(QProcess::SeparateChannels);
        m_releaseTimer.setInterval(kReleaseTickMs);
        connect(&m_releaseTimer, &QTimer::timeout, this, [this] { release(); });
    }
    ~HostEnd() override
    {
        if (m_program.state() != QProcess::NotRunning) {
            m_program.kill();
            m_program.waitForFinished(5000);
        }
    }

    const QByteArray& received() const { return m_received; }
    QProcess& program() { return m_program; }
    qint64 passed() const { return m_passed; }
    // How much of what the bridge sent went to the program: a reply before that was read
    // (and thrown away) by the program, not by the host after it.
    qsizetype forwarded() const { return m_forwarded; }
    // From now on at most `limit` bytes in all of the program's output reach the bridge.
    void limitPassed(qint64 limit) { m_passLimit = limit; }
    // Once `at` bytes of the program's output have passed, the line passes nothing for ms;
    // then what was held back goes on at bytesPerSecond (0: at once), as a line of that speed
    // would carry it.
    void pauseAt(qint64 at, int ms, int bytesPerSecond = 0)
    {
        m_pauseAt = at;
        m_pauseMs = ms;
        m_releaseRate = bytesPerSecond;
    }

    // Waits until the bridge has sent at least `bytes` in all.
    bool waitForBytes(qsizetype bytes, int timeoutMs = 20000)
    {
        return zq::PumpUntil([&] { return m_received.size() >= bytes; }, timeoutMs);
    }

    // Starts the host program in dir; the bridge's bytes from offset `from` on go to it.
    bool run(const QString& program, const QStringList& args, const QString& dir, qsizetype from)
    {
        m_forwarded = from;
        m_program.setWorkingDirectory(dir);
        m_program.start(program, args);
        if (!m_program.waitForStarted(10000))
            return false;
        forward();
        return true;
    }
    bool waitForProgramEnd(int timeoutMs = 60000)
    {
        return zq::PumpUntil([&] { return m_program.state() == QProcess::NotRunning; }, timeoutMs);
    }

    // Waits for the first reply line after offset `from`; its offset, or -1.
    qsizetype waitForReplyLine(qsizetype from, int timeoutMs = 60000)
    {
        QRegularExpressionMatch match;
        zq::PumpUntil(
            [&] {
                match = kReplyLine.match(QString::fromLatin1(m_received), from);
                return match.hasMatch();
            },
            timeoutMs);
        return match.hasMatch() ? match.capturedStart() : -1;
    }

private:
    static constexpr int kReleaseTickMs = 20;

    // Passes on held-back bytes, all of them or one tick's worth of the release rate.
    void release()
    {
        const qsizetype n = m_releaseRate > 0 ? qMax(1, m_releaseRate * kReleaseTickMs / 1000) : m_held.size();
        const QByteArray part = m_held.left(n);
        m_held.remove(0, part.size());
        m_passed += part.size();
        m_pty.write(part);
        if (m_held.isEmpty())
            m_releaseTimer.stop();
        else if (!m_releaseTimer.isActive())
            m_releaseTimer.start();
    }

    void drain()
    {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(m_pty.masterFd(), buf, sizeof buf);
            if (n <= 0)
                break;
            m_received.append(buf, n);
        }
        forward();
    }
    void forward()
    {
        if (m_forwarded < 0 || m_paused || m_program.state() != QProcess::Running)
            return;
        if (m_forwarded < m_received.size())
            m_program.write(m_received.mid(m_forwarded));
        m_forwarded = m_received.size();
    }

    PtyPair& m_pty;
    QSocketNotifier m_notifier;
    QProcess m_program;
    QByteArray m_received;
    qsizetype m_forwarded = -1;
    qint64 m_passLimit = -1;
    qint64 m_passed = 0;
    qint64 m_pauseAt = -1;
    int m_pauseMs = 0;
    int m_releaseRate = 0;
    bool m_paused = false;
    QByteArray m_held; // the program's bytes held back while the line is paused
    QTimer m_releaseTimer;
};

// The three FTP servers a run may reach: the service's own, the group server (fixed
// login, [hosts] groupftp) and the collection server (fixed login, [hosts] collectionftp).
struct Servers {
    std::unique_ptr<FtpServerFixture> main;
    std::unique_ptr<FtpServerFixture> group;
    std::unique_ptr<FtpServerFixture> collection;

    // The main server takes data at bytesPerSecond (0: at full speed) and stops reading an
    // upload after stopReadingAfter bytes (0: never).
    bool start(const QString& password, int bytesPerSecond = 0, qint64 stopReadingAfter = 0)
    {
        FtpServerFixture::Options mainOptions;
        mainOptions.password = password;
        mainOptions.bytesPerSecond = bytesPerSecond;
        mainOptions.stopReadingAfter = stopReadingAfter;
        FtpServerFixture::Options groupOptions;
        groupOptions.user = QStringLiteral("qwri_qesfz");
        groupOptions.password = QStringLiteral("k4TLwoRe");
        FtpServerFixture::Options collectionOptions;
        collectionOptions.user = QStringLiteral("rpsyph");
        collectionOptions.password = QStringLiteral("wenlox");
        main = std::make_unique<FtpServerFixture>(mainOptions);
        group = std::make_unique<FtpServerFixture>(groupOptions);
        collection = std::make_unique<FtpServerFixture>(collectionOptions);
        return main->start() && group->start() && collection->start();
    }
    QString ini() const
    {
        return QStringLiteral("[hosts]\ngroupftp=%1\ncollectionftp=%2\n").arg(group->address(), collection->address());
    }
    // "main:path", "group:path", "collection:path" for every file on the servers.
    QStringList files() const
    {
        QStringList out;
        for (const QString& f : filesUnder(main->home()))
            out << QStringLiteral("main:") + f;
        for (const QString& f : filesUnder(group->home()))
            out << QStringLiteral("group:") + f;
        for (const QString& f : filesUnder(collection->home()))
            out << QStringLiteral("collection:") + f;
        out.sort();
        return out;
    }
    QString pathOf(const QString& entry) const
    {
        const QString server = entry.section(QLatin1Char(':'), 0, 0);
        const QString rel = entry.section(QLatin1Char(':'), 1);
        const FtpServerFixture* f = server == QLatin1String("main") ? main.get()
            : server == QLatin1String("group")                      ? group.get()
                                                                    : collection.get();
        return f->home() + QLatin1Char('/') + rel;
    }
};

} // namespace

class TestTransferEndToEnd : public QObject {
    Q_OBJECT
private:
    enum ReceiveEnd { SenderDies, Terminated, KilledAndStarted };
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<BridgeProcess> m_bridge;
    std::unique_ptr<HostEnd> m_host;
    QTemporaryDir m_hostDir;

    // Writes settings and platform.ini, starts the bridge on a fresh line.
    bool startBridge(const QString& settings, const QString& ini)
    {
        m_pty = std::make_unique<PtyPair>();
        if (!m_pty->isValid())
            return false;
        m_bridge = std::make_unique<BridgeProcess>();
        m_bridge->writeHive(QStringLiteral("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEVO\\ZEVOQLN]\n") + settings);
        m_bridge->writeIni(ini);
        if (!m_bridge->start({QStringLiteral("--port"), m_pty->slavePath()}))
            return false;
        m_host = std::make_unique<HostEnd>(*m_pty);
        return true;
    }

    QString hostFile(const QByteArray& content)
    {
        const QString path = m_hostDir.filePath(QStringLiteral("hostfile.bin"));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(content);
        return path;
    }

    // Sends the request, expects the acknowledgement as the first bytes, runs the host's
    // sender and returns the offset of the final reply line (-1 when none came).
    qsizetype sendFile(const QByteArray& request, const QByteArray& content,
                       const QString& sender = QStringLiteral("sz"))
    {
        m_pty->write(request);
        if (!m_host->waitForBytes(kAck.size()) || !m_host->received().startsWith(kAck))
            return -1;
        QStringList args = sender.split(QLatin1Char(' '));
        const QString program = args.takeFirst();
        if (!m_host->run(program, args << hostFile(content), m_hostDir.path(), kAck.size()))
            return -1;
        if (!m_host->waitForProgramEnd())
            return -1;
        return m_host->waitForReplyLine(kAck.size());
    }

    // What the host program and the bridge said, for a failure message.
    QByteArray diagnosis()
    {
        return "host program: " + m_host->program().readAllStandardError().right(600) + "\nfrom the bridge: "
            + m_host->received().right(200).toHex(' ') + "\nbridge: " + m_bridge->stderrText().right(600).toLocal8Bit();
    }

    // The bytes from the final reply line on, after a further request has been answered:
    // exactly the final line and that answer when nothing stray follows the reply.
    QByteArray replyAndProbe(qsizetype at)
    {
        m_pty->write(kProbe);
        zq::PumpUntil([&] { return m_host->received().endsWith(kProbeReply); }, 20000);
        return m_host->received().mid(at);
    }

private slots:
    void init()
    {
        QVERIFY(m_hostDir.isValid());
    }
    void cleanup()
    {
        m_host.reset();
        if (m_bridge)
            QCOMPARE(m_bridge->terminate(), 0);
        m_bridge.reset();
        m_pty.reset();
    }

    void uploads_data()
    {
        QTest::addColumn<QString>("settings");    // %MAIN% stands for the main server's address
        QTest::addColumn<QString>("password");    // the main server's password for "till"
        QTest::addColumn<QString>("serverDir");   // made on the main server before the run
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("files");   // server:path, %DATE% for today as YYYYMMDD

        auto account = [](const QString& prefix, const QString& dir, const QString& password = "secret") {
            return regEntry(prefix + "LOGIN", "till") + regEntry(prefix + "PASSWORD", password)
                + regEntry(prefix + "FTP", "%MAIN%") + regEntry(prefix + "DIRECTORY", dir);
        };
        const QString symtio = regEntry("SYM_DFU", "till") + regEntry("SYM_DFP", "secret")
            + regEntry("SYM_DFA", "%MAIN%");
        const QString san = regEntry("SAN", "7654321");

        QTest::newRow("BC stores a dated name")
            << account("BC_", "/") << "secret" << "" << QByteArray("FT BC SALES.DAT\n")
            << QByteArray("211\tTransmit OK\r\n") << QStringList{"main:SALES_%DATE%.dat"};
        QTest::newRow("BC into a directory, lower-case target, text after the file ignored")
            << account("BC_", "/bnc") << "secret" << "bnc" << QByteArray("FT bc WEEK.12.DAT extra\r\n")
            << QByteArray("211\tTransmit OK\r\n") << QStringList{"main:bnc/WEEK_%DATE%.dat"};
        QTest::newRow("AT with CG 1 adds a group copy with the SAN in front")
            << account("AT_", "/") + regEntry("CG", "1") + san << "secret" << "" << QByteArray("FT AT SALES.DAT\n")
            << QByteArray("211\tTransmit OK\r\n") << QStringList{"group:7654321SALES.DAT", "main:SALES.DAT"};
        QTest::newRow("AT with CG 0 uploads once")
            << account("AT_", "/") + regEntry("CG", "0") + san << "secret" << "" << QByteArray("FT at SALES.DAT\n")
            << QByteArray("211\tTransmit OK\r\n") << QStringList{"main:SALES.DAT"};
        QTest::newRow("AT without its settings goes to the group server only")
            << regEntry("CG", "1") + san << "secret" << "" << QByteArray("FT AT SALES.DAT\n")
            << QByteArray("211\tTransmit OK\r\n") << QStringList{"group:7654321SALES.DAT"};
        QTest::newRow("AT copy to the group server after a failed first upload")
            << account("AT_", "/", "wrong") + regEntry("CG", "1") + san << "secret" << ""
            << QByteArray("FT AT SALES.DAT\n") << QByteArray("992\t530 Authentication failed.\r\n")
            << QStringList{"group:7654321SALES.DAT"};
        QTest::newRow("BS adds a copy on the collection server")
            << symtio + regEntry("SYM_DIRECTORY", "/") << "secret" << "" << QByteArray("FT BS SALES.DAT\n")
            << QByteArray("211\tTransmit OK\r\n") << QStringList{"collection:SALES.DAT", "main:SALES.DAT"};
        QTest::newRow("BS whose directory the server reports differently: 992, no copy")
            << symtio + regEntry("SYM_DIRECTORY", "incoming") << "secret" << "incoming"
            << QByteArray("FT BS SALES.DAT\n")
            << QByteArray("992\tServer reports directory /incoming instead of incoming\r\n") << QStringList{};
        QTest::newRow("TP with @ and : in the password")
            << account("PB_", "/", "p@ss:w/rd") << "p@ss:w/rd" << "" << QByteArray("FT TP SALES.DAT\n")
            << QByteArray("211\tTransmit OK\r\n") << QStringList{"main:SALES.DAT"};
        QTest::newRow("ST with its four settings")
            << san + account("ST_", "/")
            << "secret" << "" << QByteArray("FT ST SALES.DAT\n") << QByteArray("211\tTransmit OK\r\n")
            << QStringList{"main:SALES.DAT"};
        QTest::newRow("ST with only the SAN set fails the upload")
            << san + "\"ST_LOGIN\"=hex(1):00,00\n\"ST_PASSWORD\"=hex(1):00,00\n\"ST_FTP\"=hex(1):00,00\n"
                   "\"ST_DIRECTORY\"=hex(1):00,00\n"
            << "secret" << "" << QByteArray("FT ST SALES.DAT\n") << QByteArray("992\tInvalid FTP server address: \r\n")
            << QStringList{};
    }
    void uploads()
    {
        QFETCH(QString, settings);
        QFETCH(QString, password);
        QFETCH(QString, serverDir);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, files);

        Servers servers;
        QVERIFY2(servers.start(password), qPrintable(servers.main->error()));
        if (!serverDir.isEmpty())
            QVERIFY(QDir(servers.main->home()).mkpath(serverDir));
        QVERIFY(startBridge(settings.replace("%MAIN%", servers.main->address()), servers.ini()));

        const QByteArray content = fileContent(150 * 1024 + 17);
        const QString dayBefore = QDate::currentDate().toString("yyyyMMdd");
        const qsizetype at = sendFile(request, content);
        QVERIFY2(at >= 0, diagnosis().constData());
        QCOMPARE(m_host->program().exitCode(), 0);
        QCOMPARE(replyAndProbe(at), reply + kProbeReply);

        // The host-side name is never used: the file is kept at c:\ + the file token.
        const QString token = QString::fromLatin1(request).section(' ', 2, 2).trimmed();
        QCOMPARE(readFile(m_bridge->driveC() + '/' + token), content);

        // The files the servers hold (extra copies included), each identical to the sent one.
        const QString dayAfter = QDate::currentDate().toString("yyyyMMdd");
        QStringList actual = servers.files();
        actual.replaceInStrings(dayAfter, "%DATE%").replaceInStrings(dayBefore, "%DATE%");
        files.sort();
        QCOMPARE(actual, files);
        for (const QString& entry : servers.files())
            QCOMPARE(readFile(servers.pathOf(entry)), content);
    }

    // A long FT says how it goes on the bridge's stderr, never on the host line: the serial
    // receive at its first bytes and at each tenth of the file (sz gives the size), then the
    // upload, each line as "receiving|uploading ...: N of SIZE bytes (P %), RATE".
    void progressLinesOnStderr()
    {
        Servers servers;
        QVERIFY(servers.start("secret"));
        const QString settings = regEntry("BC_LOGIN", "till") + regEntry("BC_PASSWORD", "secret")
            + regEntry("BC_FTP", servers.main->address()) + regEntry("BC_DIRECTORY", "/");
        QVERIFY(startBridge(settings, servers.ini()));

        const QByteArray content = fileContent(2 * 1024 * 1024 + 11);
        const qsizetype at = sendFile("FT BC SALES.DAT\n", content);
        QVERIFY2(at >= 0, diagnosis().constData());
        QCOMPARE(replyAndProbe(at), "211\tTransmit OK\r\n" + kProbeReply);
        // Every progress line is written before the reply; the bridge's end collects them all.
        QCOMPARE(m_bridge->terminate(), 0);

        const QRegularExpression shape(QStringLiteral("^zevoqln: (receiving SALES\\.DAT|uploading SALES\\.DAT to %1): "
                                                      "(\\d+) of %2 bytes \\((\\d+) %\\)(, \\d+(\\.\\d)? (B|kB|MB)/s)?$")
                                           .arg(QRegularExpression::escape(servers.main->address()))
                                           .arg(content.size()));
        QMap<QString, QList<qint64>> counts; // the bytes of each line, by subject
        for (const QString& line : m_bridge->stderrText().split('\n')) {
            if (!line.contains(" bytes"))
                continue;
            const QRegularExpressionMatch m = shape.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            const qint64 bytes = m.captured(2).toLongLong();
            QCOMPARE(m.captured(3).toLongLong(), bytes * 100 / content.size());
            QList<qint64>& seen = counts[m.captured(1).section(' ', 0, 0)];
            QVERIFY2(seen.isEmpty() || seen.last() < bytes, qPrintable(line));
            seen << bytes;
        }
        QCOMPARE(counts.keys(), QStringList({"receiving", "uploading"}));
        // The receive reports each tenth it passes, whatever the speed.
        QSet<qint64> tenths;
        for (const qint64 bytes : counts["receiving"])
            tenths << bytes * 10 / content.size();
        for (qint64 tenth = 1; tenth <= 10; ++tenth)
            QVERIFY2(tenths.contains(tenth), qPrintable(m_bridge->stderrText()));
        QVERIFY(m_bridge->stderrText().indexOf("uploading") > m_bridge->stderrText().lastIndexOf("receiving"));
    }

    // An uplink that takes the data slowly is no failure: the time-out is for a server that
    // stops taking data. The bridge meanwhile answers signals at once, and the progress lines
    // count what the server took.
    void slowServer_data()
    {
        QTest::addColumn<int>("bytesPerSecond");
        QTest::addColumn<qint64>("stopReadingAfter");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("takes 32 kB/s: the upload completes") << 32 * 1024 << qint64(0) << QByteArray("211\tTransmit OK\r\n");
        QTest::newRow("stops reading: 992 within twice the time-out") << 0 << qint64(300000) << QByteArray("992\t");
    }
    void slowServer()
    {
        QFETCH(int, bytesPerSecond);
        QFETCH(qint64, stopReadingAfter);
        QFETCH(QByteArray, reply);
        Servers servers;
        QVERIFY(servers.start("secret", bytesPerSecond, stopReadingAfter));
        const QString settings = regEntry("BC_LOGIN", "till") + regEntry("BC_PASSWORD", "secret")
            + regEntry("BC_FTP", servers.main->address()) + regEntry("BC_DIRECTORY", "/");
        QVERIFY(startBridge(settings, servers.ini()));

        const QByteArray content = fileContent(1024 * 1024);
        m_pty->write("FT BC SALES.DAT\n");
        QVERIFY(m_host->waitForBytes(kAck.size()));
        QVERIFY(m_host->run("sz", {hostFile(content)}, m_hostDir.path(), kAck.size()));
        QVERIFY(m_host->waitForProgramEnd());
        QElapsedTimer sinceReceived;
        sinceReceived.start();
        const qsizetype at = m_host->waitForReplyLine(kAck.size(), 90000);
        QVERIFY2(at >= 0, diagnosis().constData());
        const qint64 uploadMs = sinceReceived.elapsed();
        qInfo("file received to reply: %lld ms", uploadMs); // a figure for bench/README.md
        QVERIFY2(m_host->received().mid(at).startsWith(reply), diagnosis().constData());
        if (stopReadingAfter > 0) {
            // Twice the 15 s time-out counts from the last byte the server took, and the server
            // really went on holding the connection without reading (no error of its own).
            // Whether its machine's socket took the rest of the file first (then the wait for
            // the final reply times out) depends on how far the kernel grew that socket's buffer.
            QVERIFY2(uploadMs >= 15000 && uploadMs < 2 * 15000 + 10000, qPrintable(QString::number(uploadMs)));
            static const QRegularExpression timedOut(QStringLiteral("^992\t(Server \\S+ took no data for 30 s|FTP response timeout)\r\n"));
            QVERIFY2(timedOut.match(QString::fromLatin1(m_host->received().mid(at))).hasMatch(), diagnosis().constData());
            QVERIFY2(servers.main->serverOutput().contains("stopped reading after")
                         && !servers.main->serverOutput().contains("Traceback"),
                     qPrintable(servers.main->serverOutput()));
            return;
        }
        const QStringList onMain = servers.files().filter(QRegularExpression(QStringLiteral("^main:")));
        QCOMPARE(onMain.size(), 1);
        QCOMPARE(readFile(servers.pathOf(onMain.first())), content);
        // Each upload line's rate is one the server could take (the server machine's socket
        // buffer takes a few hundred kB at once, so early averages run high; libcurl's own
        // count was hundreds of MB/s), and the last line says 100 % at about the server's rate.
        QVERIFY(!m_bridge->waitForStderr(QStringLiteral("uploading SALES.DAT"), 10000).isEmpty());
        QCOMPARE(m_bridge->terminate(), 0); // its end collects every line
        static const QRegularExpression line(QStringLiteral(R"(uploading SALES\.DAT[^\n]*\((\d+) %\)(, ([\d.]+) (B|kB|MB)/s)?)"));
        QStringList percents;
        QList<double> rates;
        for (auto it = line.globalMatch(m_bridge->stderrText()); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            percents << m.captured(1);
            const double scale = m.captured(4) == "MB" ? 1e6 : m.captured(4) == "kB" ? 1e3 : 1;
            rates << (m.captured(3).isEmpty() ? 0.0 : m.captured(3).toDouble() * scale);
            QVERIFY2(rates.last() <= 4.0 * bytesPerSecond, qPrintable(m.captured(0)));
        }
        QVERIFY2(rates.last() <= 1.5 * bytesPerSecond, qPrintable(m_bridge->stderrText()));
        QVERIFY2(!percents.isEmpty() && percents.last() == "100", qPrintable(m_bridge->stderrText()));
        m_bridge.reset();
    }

    // SIGTERM while an upload runs on a slow server, at 90 %, when the rest of the file fits
    // in the sockets' buffers and libcurl waits for the server's final reply: the program
    // ends at once, with 0.
    void exitDuringSlowUpload()
    {
        Servers servers;
        QVERIFY(servers.start("secret", 32 * 1024));
        const QString settings = regEntry("BC_LOGIN", "till") + regEntry("BC_PASSWORD", "secret")
            + regEntry("BC_FTP", servers.main->address()) + regEntry("BC_DIRECTORY", "/");
        QVERIFY(startBridge(settings, servers.ini()));
        m_pty->write("FT BC SALES.DAT\n");
        QVERIFY(m_host->waitForBytes(kAck.size()));
        QVERIFY(m_host->run("sz", {hostFile(fileContent(1024 * 1024))}, m_hostDir.path(), kAck.size()));
        QVERIFY(m_host->waitForProgramEnd());
        QVERIFY(!m_bridge->waitForStderr("uploading SALES.DAT").isEmpty());
        QVERIFY(!m_bridge->waitForStderr("(90 %)", 60000).isEmpty());
        QElapsedTimer clock;
        clock.start();
        m_bridge->process().terminate();
        QVERIFY(m_bridge->waitForExit(20000));
        QCOMPARE(m_bridge->process().exitCode(), 0);
        qInfo("SIGTERM to exit: %lld ms", clock.elapsed()); // a figure for bench/README.md
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        m_bridge.reset();
    }

    // The line goes quiet mid-file (mid-block for XMODEM and YMODEM) and comes back with what
    // was on its way, at the speed of a real line: a stall, not noise, and no answer too many
    // for the sender. Shorter than the stall limit (past the 10 s resend request) the file
    // arrives whole; longer, the transfer ends as a stall and the sender is cancelled.
    void stallIsNotNoise_data()
    {
        QTest::addColumn<QString>("ini");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("pauseAt");
        QTest::addColumn<int>("pauseMs");
        QTest::addColumn<QByteArray>("reply");
        const QByteArray ok("211\tTransmit OK\r\n");
        QTest::newRow("ZMODEM, 12 s pause, 700 kB backlog at 100 kB/s")
            << QString() << "sz" << 1024 * 1024 << 300000 << 12000 << ok;
        QTest::newRow("YMODEM, 12 s pause mid-block")
            << "[transfer]\nprotocol5=ymodem\n" << "sb -k" << 40 * 1024 + 5 << 20060 << 12000 << ok;
        QTest::newRow("XMODEM, 12 s pause mid-block")
            << "[transfer]\nprotocol5=xmodem\n" << "sx -k" << 40 * 1024 << 10300 << 12000 << ok;
        QTest::newRow("a pause past the stall limit: a stall")
            << "[transfer]\nstall=5\n" << "sz" << 1024 * 1024 << 300000 << 8000
            << QByteArray("991\tFile Transfer Failed\r\n");
    }
    void stallIsNotNoise()
    {
        QFETCH(QString, ini);
        QFETCH(QString, sender);
        QFETCH(int, size);
        QFETCH(int, pauseAt);
        QFETCH(int, pauseMs);
        QFETCH(QByteArray, reply);
        QVERIFY(startBridge({}, ini));
        const QByteArray content = fileContent(size);
        m_host->pauseAt(pauseAt, pauseMs, 100 * 1000);
        QElapsedTimer clock;
        clock.start();
        const qsizetype at = sendFile("FT GN STALL.DAT\n", content, sender);
        qInfo("request to reply: %lld ms", clock.elapsed()); // a figure for bench/README.md
        QVERIFY2(at >= 0, diagnosis().constData());
        QVERIFY2(!m_bridge->stderrText().contains("errors in a row"), qPrintable(m_bridge->stderrText()));
        const QByteArray stored = readFile(m_bridge->driveC() + "/STALL.DAT");
        if (reply.startsWith("211")) {
            // The sender and the bridge agree.
            QCOMPARE(m_host->program().exitCode(), 0);
            QCOMPARE(replyAndProbe(at), reply + kProbeReply);
            if (sender.startsWith("sx")) // XMODEM pads the last block
                QCOMPARE(stored, content + QByteArray(stored.size() - content.size(), '\x1a'));
            else
                QCOMPARE(stored, content);
        } else {
            // The relay then lets through all the sender had queued meanwhile, long after the
            // line has settled: only the reply is compared. The sender was told to stop, and
            // the reply came after it had: it reached the host, not the sender.
            QVERIFY2(m_host->received().mid(at).startsWith(reply), diagnosis().constData());
            QVERIFY2(m_host->forwarded() <= at, diagnosis().constData());
            QVERIFY(m_host->received().left(at).contains(zq::zmodem::CancelSequence()));
            QVERIFY(m_host->program().exitStatus() != QProcess::NormalExit || m_host->program().exitCode() != 0);
            QVERIFY2(!m_bridge->waitForStderr(QStringLiteral("No data from the other end for 5 s")).isEmpty(),
                     qPrintable(m_bridge->stderrText()));
        }
    }

    void storesLocally_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("existingDir"); // under drive_c, made before the run
        QTest::addColumn<QString>("stored");      // where the file lands, under drive_c

        QTest::newRow("plain name lands in c:\\") << QByteArray("FT GN X.DAT\n") << "" << "X.DAT";
        QTest::newRow("path with a backslash: one new directory level")
            << QByteArray("FT GN c:\\data\\in\\X.DAT\n") << "data" << "data/in/X.DAT";
        QTest::newRow("existing directory, old file replaced")
            << QByteArray("FT gn C:\\data\\in\\X.DAT\n") << "data/in" << "data/in/X.DAT";
    }
    void storesLocally()
    {
        QFETCH(QByteArray, request);
        QFETCH(QString, existingDir);
        QFETCH(QString, stored);

        QVERIFY(startBridge({}, {}));
        if (!existingDir.isEmpty())
            QVERIFY(QDir(m_bridge->driveC()).mkpath(existingDir));
        const QString target = m_bridge->driveC() + '/' + stored;
        if (QFileInfo(target).dir().exists()) {
            QFile old(target);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(QByteArray(400000, 'o')); // longer than the new file
        }

        const QByteArray content = fileContent(64 * 1024 + 3);
        const qsizetype at = sendFile(request, content);
        QVERIFY2(at >= 0, diagnosis().constData());
        QCOMPARE(replyAndProbe(at), "211\tTransmit OK\r\n" + kProbeReply);
        QCOMPARE(readFile(target), content);
    }

    void refusedBeforeAnyTransfer_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reply");

        QTest::newRow("unknown target quoted as sent")
            << "" << QByteArray("FT xx x.dat\n") << QByteArray("989\txx -- Not a Valid Option\r\n");
        QTest::newRow("BC not configured") << regEntry("BC_LOGIN", "till") << QByteArray("FT BC x.dat\n")
                                           << QByteArray("984\tBNC-SDA Not Configured\r\n");
        QTest::newRow("ST without a SAN") << "" << QByteArray("FT ST x.dat\n")
                                          << QByteArray("985\tECPA STATS Not Configured\r\n");
        QTest::newRow("AT with CG 0 and no settings")
            << regEntry("CG", "0") << QByteArray("FT AT x.dat\n")
            << QByteArray("984\tAbove The Treeline Not Configured\r\n");
        QTest::newRow("GN whose parent directory is missing")
            << "" << QByteArray("FT GN c:\\nope\\in\\x.dat\n")
            << QByteArray("982\tCould not create directory c:\\nope\\in\\\r\n");
    }
    void refusedBeforeAnyTransfer()
    {
        QFETCH(QString, settings);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reply);

        QVERIFY(startBridge(settings, {}));
        m_pty->write(request);
        QVERIFY(m_host->waitForBytes(reply.size()));
        QCOMPARE(replyAndProbe(0), reply + kProbeReply);
    }

    void hostStopsSending_data()
    {
        QTest::addColumn<QString>("ini");
        QTest::addColumn<bool>("sendCancel");
        QTest::addColumn<int>("cancelsToHost"); // cancel sequences the bridge sends, all before the reply

        // Without the cancel the 60 s default would outlast the test's bounds.
        QTest::newRow("host sends the cancel sequence") << "" << true << 0;
        QTest::newRow("host goes silent: cancelled") << "[transfer]\nstall=2\n" << false << 1;
    }
    void hostStopsSending()
    {
        QFETCH(QString, ini);
        QFETCH(bool, sendCancel);
        QFETCH(int, cancelsToHost);

        Servers servers;
        QVERIFY(servers.start("secret"));
        const QString settings = regEntry("BC_LOGIN", "till") + regEntry("BC_PASSWORD", "secret")
            + regEntry("BC_FTP", servers.main->address()) + regEntry("BC_DIRECTORY", "/");
        QVERIFY(startBridge(settings, servers.ini() + ini));

        const QByteArray content = fileContent(4 * 1024 * 1024);
        m_host->limitPassed(96 * 1024);
        m_pty->write("FT BC BIG.DAT\n");
        QVERIFY(m_host->waitForBytes(kAck.size()));
        QVERIFY(m_host->received().startsWith(kAck));
        QVERIFY(m_host->run("sz", {hostFile(content)}, m_hostDir.path(), kAck.size()));
        QTRY_COMPARE_WITH_TIMEOUT(m_host->passed(), qint64(96 * 1024), 20000);

        const QString partPath = m_bridge->driveC() + "/BIG.DAT";
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(partPath).size() > 0, 20000);
        m_host->program().kill();
        QVERIFY(m_host->waitForProgramEnd());
        if (sendCancel)
            m_pty->write(QByteArray(8, '\x18') + QByteArray(8, '\b'));

        const qsizetype at = m_host->waitForReplyLine(kAck.size(), 20000);
        QVERIFY(at >= 0);
        QCOMPARE(replyAndProbe(at), "991\tFile Transfer Failed\r\n" + kProbeReply);
        QCOMPARE(int(m_host->received().left(at).count(QByteArray(8, '\x18') + QByteArray(8, '\b'))), cancelsToHost);

        // The part received stays; nothing is uploaded.
        const QByteArray part = readFile(partPath);
        QVERIFY(!part.isEmpty());
        QVERIFY(part.size() < content.size());
        QCOMPARE(part, content.left(part.size()));
        QCOMPARE(servers.files(), QStringList());
    }

    // A file of the name already on drive C is never lost to a receive that does not end
    // whole: the sender dies mid-file (991), or the bridge is told to stop mid-file.
    void oldFileSurvivesUnfinishedReceive_data()
    {
        QTest::addColumn<int>("end");
        QTest::newRow("the sender dies: 991") << int(SenderDies);
        QTest::newRow("SIGTERM mid-file") << int(Terminated);
        QTest::newRow("SIGKILL mid-file, then a new start") << int(KilledAndStarted);
    }
    void oldFileSurvivesUnfinishedReceive()
    {
        QFETCH(int, end);
        QVERIFY(startBridge({}, "[transfer]\nstall=2\n"));
        const QString target = m_bridge->driveC() + "/OLD.DAT";
        const QByteArray old = fileContent(50000);
        QVERIFY(writeFile(target, old));

        m_host->limitPassed(96 * 1024);
        m_pty->write("FT GN OLD.DAT\n");
        QVERIFY(m_host->waitForBytes(kAck.size()));
        QVERIFY(m_host->received().startsWith(kAck));
        QVERIFY(m_host->run("sz", {hostFile(fileContent(1024 * 1024))}, m_hostDir.path(), kAck.size()));
        QTRY_COMPARE_WITH_TIMEOUT(m_host->passed(), qint64(96 * 1024), 20000);
        // The part is written under the file's name meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(target).size() > 0 && readFile(target) != old, 20000);
        if (end == Terminated) {
            QCOMPARE(m_bridge->terminate(), 0);
        } else if (end == KilledAndStarted) {
            m_bridge->process().kill();
            QVERIFY(m_bridge->waitForExit(10000));
            QVERIFY(readFile(target) != old); // the killed run's part
            QVERIFY(m_bridge->start({"--port", m_pty->slavePath()}));
            QVERIFY(!m_bridge->waitForStderr("OLD.DAT put back").isEmpty());
        } else {
            m_host->program().kill();
            QVERIFY(m_host->waitForProgramEnd());
            const qsizetype at = m_host->waitForReplyLine(kAck.size(), 20000);
            QVERIFY(at >= 0);
            QCOMPARE(replyAndProbe(at), "991\tFile Transfer Failed\r\n" + kProbeReply);
        }
        QCOMPARE(readFile(target), old);
        QCOMPARE(QDir(m_bridge->driveC()).entryList(QDir::Files | QDir::Hidden).filter("OLD"), QStringList{"OLD.DAT"});
        QVERIFY(!QFile::exists(m_bridge->root() + "/zevoqln.kept"));
        if (end == Terminated)
            m_bridge.reset();
    }

    void ymodemAsProtocol5()
    {
        Servers servers;
        QVERIFY(servers.start("secret"));
        const QString settings = regEntry("BC_LOGIN", "till") + regEntry("BC_PASSWORD", "secret")
            + regEntry("BC_FTP", servers.main->address()) + regEntry("BC_DIRECTORY", "/");
        QVERIFY(startBridge(settings, servers.ini() + "[transfer]\nprotocol5=ymodem\n"));

        const QByteArray content = fileContent(40 * 1024 + 5); // not a whole number of blocks
        const QString dayBefore = QDate::currentDate().toString("yyyyMMdd");
        const qsizetype at = sendFile("FT BC SALES.DAT\n", content, "sb");
        QVERIFY2(at >= 0, diagnosis().constData());
        QCOMPARE(m_host->program().exitCode(), 0);
        QCOMPARE(replyAndProbe(at), "211\tTransmit OK\r\n" + kProbeReply);
        const QString dayAfter = QDate::currentDate().toString("yyyyMMdd");
        const QStringList files = servers.files();
        QCOMPARE(files.size(), 1);
        QVERIFY(files[0] == "main:SALES_" + dayBefore + ".dat" || files[0] == "main:SALES_" + dayAfter + ".dat");
        QCOMPARE(readFile(servers.pathOf(files[0])), content);
    }

    // The servers stores run, reached with the trust and key of platform.ini, and stored
    // credentials that must never reach a server.
    void secureServersAndStoredCredentials_data()
    {
        QTest::addColumn<QString>("server");   // vsftpd-tls, vsftpd-plain or sshd
        QTest::addColumn<QString>("password"); // as stored
        QTest::addColumn<QByteArray>("reply");

        const QString password = TestAccount::password();
        QTest::newRow("FTPS to vsftpd, store CA from [tls] cafile")
            << "vsftpd-tls" << password << QByteArray("211\tTransmit OK\r\n");
        QTest::newRow("SFTP to OpenSSH, [ssh] known_hosts and identity (stored password unused)")
            << "sshd" << "unused" << QByteArray("211\tTransmit OK\r\n");
        QTest::newRow("stored password with CR LF and a command: refused, never sent")
            << "vsftpd-plain" << password + "\r\nMKD injected-dir"
            << QByteArray("992\tControl character in FTP password: refused\r\n");
    }
    void secureServersAndStoredCredentials()
    {
        QFETCH(QString, server);
        QFETCH(QString, password);
        QFETCH(QByteArray, reply);

        VsftpdFixture::Options options;
        options.tls = server == "vsftpd-tls";
        VsftpdFixture vsftpd(options);
        SshdFixture sshd;
        QString address, home, ini;
        if (server == "sshd") {
            QVERIFY2(sshd.start(), qPrintable(sshd.error()));
            const QString knownHosts = m_hostDir.filePath("known_hosts");
            QVERIFY(writeFile(knownHosts, sshd.knownHostsLine(true).toUtf8()));
            const QString identity = sshd.makeIdentity();
            QVERIFY2(!identity.isEmpty(), qPrintable(sshd.error()));
            address = sshd.address();
            home = sshd.home();
            ini = "[ssh]\nknown_hosts=" + knownHosts + "\nidentity=" + identity + "\n";
        } else {
            QVERIFY2(vsftpd.start(), qPrintable(vsftpd.error()));
            address = vsftpd.address();
            home = vsftpd.home();
            ini = "[tls]\ncafile=" + vsftpd.caFile() + "\n";
        }
        const QString settings = regEntry("BC_LOGIN", TestAccount::user()) + regHexEntry("BC_PASSWORD", password)
            + regEntry("BC_FTP", address) + regEntry("BC_DIRECTORY", home);
        QVERIFY(startBridge(settings, ini));

        const QByteArray content = fileContent(300 * 1024 + 9);
        const QString dayBefore = QDate::currentDate().toString("yyyyMMdd");
        const qsizetype at = sendFile("FT BC SALES.DAT\n", content);
        QVERIFY2(at >= 0, diagnosis().constData());
        QCOMPARE(replyAndProbe(at), reply + kProbeReply);

        const QStringList files = filesUnder(home);
        if (reply.startsWith("211")) {
            const QString dayAfter = QDate::currentDate().toString("yyyyMMdd");
            QCOMPARE(files.size(), 1);
            QVERIFY(files[0] == "SALES_" + dayBefore + ".dat" || files[0] == "SALES_" + dayAfter + ".dat");
            QCOMPARE(readFile(home + '/' + files[0]), content);
        } else {
            QCOMPARE(files, QStringList());
            QVERIFY(!QFileInfo::exists(home + "/injected-dir"));
            QVERIFY2(!vsftpd.log().contains("USER ") && !vsftpd.log().contains("MKD"), qPrintable(vsftpd.log()));
        }
    }
};

QTEST_GUILESS_MAIN(TestTransferEndToEnd)
#include "tst_transfer_e2e.moc"
