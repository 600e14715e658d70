// The real program's choice of mode: desktop with a display (here without a notification
// area, so the main window stands in for the icon), headless with --headless or without a
// display; either way a termination request ends it with status 0.
#include "support/BridgeProcess.h"
#include "support/PtyPair.h"

#include <QProcessEnvironment>
#include <QtTest>

using namespace zq::test;

class TestDesktopMode : public QObject {
    Q_OBJECT
private slots:
    void modeFollowsDisplayAndOption_data()
    {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("wayland");
        QTest::addColumn<bool>("headlessOption");
        QTest::addColumn<bool>("desktop");
        QTest::newRow("X display") << ":0" << "" << false << true;
        QTest::newRow("Wayland display") << "" << "wayland-0" << false << true;
        QTest::newRow("display but --headless") << ":0" << "" << true << false;
        QTest::newRow("no display") << "" << "" << false << false;
    }
    void modeFollowsDisplayAndOption()
    {
        QFETCH(QString, display);
        QFETCH(QString, wayland);
        QFETCH(bool, headlessOption);
        QFETCH(bool, desktop);
        PtyPair host;
        QVERIFY(host.isValid());
        BridgeProcess bridge;
        bridge.writeIni();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        if (!display.isEmpty())
            env.insert("DISPLAY", display);
        if (!wayland.isEmpty())
            env.insert("WAYLAND_DISPLAY", wayland);
        // The desktop mode draws its windows off screen here.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        bridge.process().setProcessEnvironment(env);
        QStringList args{"--root", bridge.root(), "--port", host.slavePath()};
        if (headlessOption)
            args.prepend("--headless");
        bridge.process().start(BridgeProcess::binary(), args);
        QVERIFY(bridge.process().waitForStarted(10000));
        // The icon (or the window in its place) comes before the start-up request opens
        // the host link.
        QVERIFY(!bridge.waitForStderr("host link open on").isEmpty());
        QCOMPARE(bridge.stderrText().contains("zevoqln: no system tray available; showing the main window instead"),
                 desktop);
        // No confirmation box waits for an answer: the termination request is the answer.
        QCOMPARE(bridge.terminate(), 0);
    }
};

QTEST_GUILESS_MAIN(TestDesktopMode)
#include "tst_desktopmode.moc"
