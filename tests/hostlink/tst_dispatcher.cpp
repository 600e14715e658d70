// The command table in process, without a pseudo-terminal: request lines in, the exact bytes
// the host gets out, over a fake serial link. The services answer as they do when nothing
// is reachable (refused connections, no card processor installed).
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

#include <QTemporaryDir>
#include <QtTest>

using namespace zq;

namespace {
const QByteArray kStockHeader = "Vendor\tDC\tHand\tOrder\tCmtd\tDisc\tDate\tRetail\r\n";
const QByteArray kRankHeader = "Rank\tDate\tQty\tRank\tDate\r\n";

PlatformIni refusingServices()
{
    QString ini = QStringLiteral("[hosts]\n");
    for (const char* host : {"ingram", "appalachian", "anchor", "giftcard", "contentservice", "salesdata"})
        ini += QLatin1String(host) + QStringLiteral("=127.0.0.1:1\n");
    return PlatformIni::parse(ini);
}
} // namespace

class TestDispatcher : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    MachineRoot m_root{m_dir.path()};
    PlatformIni m_ini = refusingServices();
    test::FakeSerialLink* m_link = nullptr; // owned by m_serial once open
    SerialComm m_serial{m_ini, [this](const QString&, const LineSettings&) {
                            auto link = std::make_unique<test::FakeSerialLink>();
                            m_link = link.get();
                            return std::unique_ptr<SerialLink>(std::move(link));
                        }};
    ResultGrid m_grid;
    ActivityLog m_log{m_root, QStringLiteral("zevoqln")};
    ReplyChannel m_replies{m_grid, m_serial, m_log};
    test::FakeSettings m_settings;
    LookupClient m_lookups{m_grid, m_settings, m_ini};
    std::unique_ptr<Registry> m_registry = Registry::open(m_root);
    ICVerifyBridge m_icverify{m_root, *m_registry, m_ini};
    // What the dispatcher shows of its requests is the window's business, not this test's.
    Dispatcher m_dispatcher{DispatcherDeps{RequestDisplay{[](const QString&) {}, [](const QString&) {}, [] {}},
                                           m_grid, m_replies, m_log, m_serial, m_settings, m_lookups, m_icverify,
                                           nullptr}};

    // Dispatches one line as the host's or, with local, as the request box's; returns what
    // the host got.
    QByteArray dispatch(const QString& line, bool local = false)
    {
        m_link->written.clear();
        QString sArg = local ? line : QString();
        if (!local) {
            m_dispatcher.sRequestLine = line;
            m_dispatcher.bRequestPending = true;
        }
        m_dispatcher.DispatchRequest(sArg);
        return m_link->written;
    }

private slots:
    void initTestCase()
    {
        QDir().mkpath(m_root.driveC());
        m_serial.setDeviceOverride(QStringLiteral("fake"));
        QVERIFY(m_serial.setPortOpen(true).ok());
        QVERIFY(m_link);
        m_settings.values = {{"VERSION", "ABA"}, {"IH_SITE", "127.0.0.1:1"}, {"IH_BRANCH", "001"}};
    }

    void hostLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("FT without a file name") << "FT BC" << QByteArray("983\tCommand Missing Parameters\r\n");
        QTest::newRow("card without ICVerify") << "C1 4111111111111111 1225" << QByteArray("995\tICVerify Not Installed\r\n");
        QTest::newRow("lower-case card code") << "cr 1" << QByteArray("995\tICVerify Not Installed\r\n");
        QTest::newRow("stock, nothing reachable") << "ST9781414318011" << kStockHeader + "COMPLETE\r\n";
        QTest::newRow("sales rank, nothing reachable") << "SS9781414318011" << kRankHeader + "COMPLETE\r\n";
        QTest::newRow("gift card, server refused")
            << "SA 6001234567890123 5.00" << QByteArray("-1\tConnection refused\r\n");
        QTest::newRow("HUB, site refused") << "IH STOCK" << QByteArray("-1\tConnection refused\r\n");
    }
    void hostLines()
    {
        QFETCH(QString, line);
        QFETCH(QByteArray, reply);
        QCOMPARE(dispatch(line), reply);
    }

    // The first line that matches no command after an activation drains the input; later
    // ones get the prompt. A local request does neither.
    void prompt()
    {
        m_dispatcher.JustInit = true;
        m_link->feed("queued by the host");
        QCOMPARE(dispatch(QStringLiteral("XX"), true), QByteArray());
        QVERIFY(m_dispatcher.JustInit);
        QCOMPARE(m_serial.InBufferCount(), 18);
        QCOMPARE(dispatch(QString()), QByteArray());
        QVERIFY(!m_dispatcher.JustInit);
        QCOMPARE(m_serial.InBufferCount(), 0);
        QCOMPARE(dispatch(QStringLiteral("XX")), QByteArray("READY\r\n"));
    }

    // A local request's reply stays in the grid.
    void localRequestsSendNothing()
    {
        QCOMPARE(dispatch(QStringLiteral("FT BC"), true), QByteArray());
        QCOMPARE(m_grid.rowTexts(1), QStringList({"980", "FT Not Repeated: Run Only From The Host"}));
        QCOMPARE(dispatch(QStringLiteral("C1 1"), true), QByteArray());
        QCOMPARE(dispatch(QStringLiteral("ST1"), true), QByteArray());
        QCOMPARE(m_grid.rowTexts(0).value(0), QString("Vendor"));
    }
};

QTEST_GUILESS_MAIN(TestDispatcher)
#include "tst_dispatcher.moc"
