// The cell rule in process, for every kind of socket service reply (the sales-rank XML, which
// can carry only TAB, LF and CR, is tried end to end in tst_lookups_e2e): each control character a
// service puts inside a field reaches the host as a blank, so the host gets exactly the lines
// and columns of the clean reply, and the activity log one dated record per line. The
// dispatcher runs over a fake serial link; every service is one scripted server on 127.0.0.1.
#include "base/PlatformIni.h"
#include "hostlink/ActivityLog.h"
#include "hostlink/Dispatcher.h"
#include "hostlink/ReplyChannel.h"
#include "lookups/LookupClient.h"
#include "model/ResultGrid.h"
#include "payments/ICVerifyBridge.h"
#include "platform/MachineRoot.h"
#include "platform/Registry.h"
#include "serial/SerialComm.h"
#include "support/FakeSerialLink.h"

#include "../lookups/FakeSettings.h"
#include "../lookups/ScriptedPeer.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace zq;
using namespace zq::test;

namespace {

using Settings = QMap<QString, QString>;

// How the service knows a request is whole, and how it answers.
enum class Dialect { Http, Givex, StoreServer };

struct Kind {
    const char* name;
    QByteArray request; // the host's line
    Dialect dialect;
    Settings settings;
    // The service's answer and the host's bytes, '@' standing for the character under test
    // (in the host's bytes: what the character becomes).
    QByteArray reply;
    QByteArray hostBytes;
    QByteArray framing; // characters that frame the dialect's messages, not field text
};

QByteArray httpReply(const QByteArray& body, const QByteArray& type)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
}

QByteArray frame(QByteArray text)
{
    return text.replace('{', char(2)).replace('|', char(28)).replace('}', char(3));
}

QList<Kind> kinds()
{
    const QByteArray ingramRow = "Ingram\t%1\t1\t2\t\tR@G\t09/2007\t$9.99\r\n";
    QByteArray ingramRows;
    for (const char* dc : {"NV", "TN", "PA", "OR", "IN"})
        ingramRows += QByteArray(ingramRow).replace("%1", dc);
    QByteArray ingramStock;
    for (const char* dc : {"NV", "TN", "PA", "OR", "IN"})
        ingramStock += QByteArray("<") + dc + "><OnHand>1</OnHand><OnOrder>2</OnOrder></" + dc + ">";

    return {
        {"HUB", "IH INV", Dialect::Http, {},
         "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n200 Mem@ber found\n", "200\tMem@ber found\r\n", {}},
        {"Givex approval", "SA 6035123412341234 25.00", Dialect::Givex, {{"G_USEGIVEX", "1"}},
         frame("{A|9|0|AU@TH7:x|25.@00}"), "210\t25.@00\tAU@TH7\r\n", QByteArray("\x03\x1c")},
        {"Givex balance", "IN 6035123412341234", Dialect::Givex, {{"G_USEGIVEX", "1"}}, frame("{B|9|0|15@0.00}"),
         "210\t15@0.00\r\n", QByteArray("\x03\x1c")},
        {"store server", "SA 6035123412341234 25.00", Dialect::StoreServer, {{"G_USEGIVEX", "0"}},
         "100 hello\r\n110 ok\r\n210 APPRO@VED 25.00\r\n", "210\tAPPRO@VED 25.00\r\n", "\r\n"},
        {"stock", "ST9781414318011", Dialect::Http, {{"VERSION", "NONE"}},
         httpReply("<R><MatchingRecs>1</MatchingRecs><PubListPrice>9.99</PubListPrice><PubDate>092007</PubDate>"
                   "<Discount>R@G</Discount><Stock>" + ingramStock + "</Stock></R>", "text/xml"),
         "Vendor\tDC\tHand\tOrder\tCmtd\tDisc\tDate\tRetail\r\n" + ingramRows + "COMPLETE\r\n", {}},
        {"Symtio", "SY 9781414318011 ACT-77 19.95 ACTIVATE 1.20 30301", Dialect::Http, {},
         httpReply("<R><ERROR_DESCRIPTION>\r\n  Code@already used\r\n </ERROR_DESCRIPTION></R>", "text/xml"),
         "989\tCode@already used\r\n", {}},
    };
}

// Every host setting and built-in host names the one service.
PlatformIni iniFor(const QString& address)
{
    QString ini = QStringLiteral("[hosts]\n");
    for (const char* host : {"ingram", "appalachian", "anchor", "giftcard", "contentservice", "salesdata"})
        ini += QLatin1String(host) + QLatin1Char('=') + address + QLatin1Char('\n');
    return PlatformIni::parse(ini);
}

// The in-process bridge below the window: dispatcher, grid, reply channel, log, lookups.
struct Stack {
    explicit Stack(const QString& address) : ini(iniFor(address))
    {
        QDir().mkpath(root.driveC());
        serial.setDeviceOverride(QStringLiteral("fake"));
    }

    QTemporaryDir dir;
    MachineRoot root{dir.path()};
    PlatformIni ini;
    FakeSerialLink* link = nullptr; // owned by serial once open
    SerialComm serial{ini, [this](const QString&, const LineSettings&) {
                          auto l = std::make_unique<FakeSerialLink>();
                          link = l.get();
                          return std::unique_ptr<SerialLink>(std::move(l));
                      }};
    ResultGrid grid;
    ActivityLog log{root, QStringLiteral("zevoqln")};
    ReplyChannel replies{grid, serial, log};
    FakeSettings settings;
    LookupClient lookups{grid, settings, ini};
    std::unique_ptr<Registry> registry = Registry::open(root);
    ICVerifyBridge icverify{root, *registry, ini};
    Dispatcher dispatcher{DispatcherDeps{RequestDisplay{[](const QString&) {}, [](const QString&) {}, [] {}}, grid,
                                        replies, log, serial, settings, lookups, icverify, nullptr}};
};

} // namespace

class TestReplyCells : public QObject {
    Q_OBJECT
private slots:
    void controlCharacterInAField_data();
    void controlCharacterInAField();
};

void TestReplyCells::controlCharacterInAField_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("dialect");
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("hostBytes");

    for (const Kind& kind : kinds()) {
        for (int c = 0; c < 32; ++c) {
            if (kind.framing.contains(char(c)))
                continue;
            QTest::addRow("%s, character %d", kind.name, c)
                << kind.request << int(kind.dialect) << kind.settings
                << QByteArray(kind.reply).replace('@', QByteArray(1, char(c)))
                << QByteArray(kind.hostBytes).replace('@', ' ');
        }
    }
}

void TestReplyCells::controlCharacterInAField()
{
    QFETCH(QByteArray, request);
    QFETCH(int, dialect);
    QFETCH(Settings, settings);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, hostBytes);

    ScriptedPeer service;
    const QString address = service.start();
    const auto answerWhen = [&](ScriptedPeer::Connection& c, bool whole) {
        if (whole && !c.closed && !c.received.isEmpty() && c.socket->property("answered").isNull()) {
            c.socket->setProperty("answered", true);
            ReplyAndClose(c, reply);
        }
    };
    switch (Dialect(dialect)) {
    case Dialect::Http:
        service.onData([&](ScriptedPeer::Connection& c) { answerWhen(c, c.received.contains("\r\n\r\n")); });
        break;
    case Dialect::Givex:
        service.onData([&](ScriptedPeer::Connection& c) { answerWhen(c, c.received.contains('\x03')); });
        break;
    case Dialect::StoreServer:
        // The whole dialogue at once: greeting, login answer and answer in one piece.
        service.onConnect([&](ScriptedPeer::Connection& c) { c.socket->write(reply); });
        service.onData([](ScriptedPeer::Connection& c) {
            if (c.received.endsWith("QUIT\r\n"))
                c.socket->disconnectFromHost();
        });
        break;
    }

    Stack bridge(address);
    bridge.settings.values = settings;
    bridge.settings.values.insert("IH_SITE", address);
    bridge.settings.values.insert("IH_BRANCH", "007");
    bridge.settings.values.insert("SYM_SA", address);
    bridge.settings.values.insert("G_IP", address.section(':', 0, 0));
    bridge.settings.values.insert("G_PORT", address.section(':', 1));
    QVERIFY(bridge.serial.setPortOpen(true).ok());
    QVERIFY(bridge.link);
    bridge.dispatcher.sRequestLine = QString::fromLatin1(request);
    QString hostRequest; // empty: the line is the host's
    bridge.dispatcher.bRequestPending = true;
    bridge.dispatcher.DispatchRequest(hostRequest);

    QCOMPARE(bridge.link->written, hostBytes);
    // One dated record per request line and reply line; "COMPLETE" leaves its empty line.
    QFile logFile(bridge.log.path());
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    const QByteArrayList records = logFile.readAll().split('\n');
    const QRegularExpression dated("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  [^\\r]*\\r$");
    int lines = 0;
    for (const QByteArray& record : records.mid(0, records.size() - 1)) {
        if (record == "\r")
            continue; // after COMPLETE
        QVERIFY2(dated.match(QString::fromLatin1(record)).hasMatch(), record.constData());
        ++lines;
    }
    QCOMPARE(lines, 1 + int(hostBytes.count("\r\n")));
}

QTEST_GUILESS_MAIN(TestReplyCells)
#include "tst_replycells.moc"
