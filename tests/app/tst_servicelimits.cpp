// The bridge under what its systemd unit sets, applied by hand where no systemd runs (system
// call filters and device rules aside): the service's account without capabilities or new
// privileges, a read-only system but for its machine root, UMask 0027, no core dumps. It
// serves the host all the same: a stock lookup, a card payment through its processor program,
// a reload asked for by --set; and what it creates is not world-readable.
#include "support/BridgeProcess.h"
#include "support/IngramStock.h"
#include "support/PtyPair.h"
#include "support/SystemUser.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace zq::test;

namespace {

const QString kModeKey = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ICVERIFY, Inc.\\ICVERIFY for Windows\\Preferences\\Mode Section]";

mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

class TestServiceLimits : public QObject {
    Q_OBJECT
private slots:
    void servesUnderTheUnitsLimits()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to make an account and a mount namespace");
        if (QProcess::execute("unshare", {"-m", "true"}) != 0)
            QSKIP("no private mount namespace here");
        SystemUser service;
        QVERIFY(service.made());
        const auto [uid, gid] = service.ids();

        // The stock service answers every connection with one title's stock.
        QTcpServer ingram;
        QVERIFY(ingram.listen(QHostAddress::LocalHost));
        connect(&ingram, &QTcpServer::newConnection, &ingram, [&ingram] {
            while (QTcpSocket* s = ingram.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    s->readAll();
                    s->write(kIngramReply);
                    s->disconnectFromHost();
                });
            }
        });

        PtyPair host;
        QCOMPARE(::chmod(QFile::encodeName(host.slavePath()).constData(), 0666), 0);
        BridgeProcess bridge;
        QDir().mkpath(bridge.driveC() + "/Icverify/ICWin420");
        const QString metrics = bridge.root() + "/metrics"; // writable there, as node_exporter's folder is
        QDir().mkpath(metrics);
        bridge.writeIni(QString("[hosts]\ningram=127.0.0.1:%1\n[icverify]\ncommand=/usr/bin/python3 %2 %3\n"
                                "[metrics]\ndir=%4\n")
                            .arg(ingram.serverPort())
                            .arg(qEnvironmentVariable("ZQ_SOURCE_DIR") + "/tests/payments/fake_icverify.py",
                                 bridge.root() + "/processor.log", metrics));
        bridge.writeHive("REGEDIT4\n\n" + kModeKey + "\n\"Training\"=\"OFF\"\n\n"
                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEVO\\ZEVOQLN]\n\"VERSION\"=\"CBA\"\n");
        QProcess chown;
        chown.start("chown", {"-R", QString("%1:%2").arg(uid).arg(gid), bridge.root()});
        QVERIFY(chown.waitForFinished(10000) && chown.exitCode() == 0);
        bridge.runUnderServiceLimits(service.name());
        QVERIFY2(bridge.start({"--port", host.slavePath()}), qPrintable(bridge.stderrText()));

        host.write("ST9780316769488\n");
        const QByteArray stock = host.readUntil("COMPLETE\r\n");
        QVERIFY2(stock.contains(kIngramRows), stock.constData());
        host.write("C1 4111111111111111 1225 B C $25.00 E\n");
        QCOMPARE(host.readUntil("\r\n"),
                 QByteArray("210\tACK \"C1\",\"4111111111111111\",\"1225\",\"B\",\"C\",\"25.00\",\"E\"\r\n"));

        // --set, as root on the service's root, asks the limited bridge to reload.
        const qsizetype from = bridge.stderrText().size();
        QCOMPARE(QProcess::execute(BridgeProcess::binary(), {"--root", bridge.root(), "--set", "SAN=7"}), 0);
        QVERIFY2(!bridge.waitForStderr("settings reloaded", 20000, from).isEmpty(), qPrintable(bridge.stderrText()));
        host.write("FT BC\n");
        QCOMPARE(host.readUntil("\r\n"), QByteArray("983\tCommand Missing Parameters\r\n"));
        QCOMPARE(bridge.terminate(), 0);

        // What it made is its own and not world-readable, but for the metrics file, which the
        // collector (another account) reads.
        for (const QString& file : {bridge.driveC() + "/zevoqln.log", bridge.root() + "/processor.log"}) {
            QVERIFY2(QFile::exists(file), qPrintable(file));
            QCOMPARE(modeOf(file) & 0007, mode_t(0));
        }
        QCOMPARE(modeOf(metrics + "/zevoqln.prom"), mode_t(0644));
    }
};

QTEST_GUILESS_MAIN(TestServiceLimits)
#include "tst_servicelimits.moc"
