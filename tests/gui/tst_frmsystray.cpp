// The main window and the tray icon over a running bridge: the buttons and their handlers,
// the debug panel, the exit sequence with its confirmation, the close box, the tray's double
// click and menu (also on a minimised window), the grid's view of the result grid (its rows
// and its general alignment), and the window without a tray.
#include "gui/ShellFixture.h"

#include "app/MainWindowState.h"
#include "gui/frmOptions.h"
#include "gui/frmSystray.h"
#include "model/ResultGrid.h"
#include "protocols/serialfile/ZmodemFrames.h"
#include "serial/SerialComm.h"
#include "tray/TrayIcon.h"
#include "tray/TrayMenu.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QtTest>

using namespace zq;
using namespace zq::test;

namespace {
// Both exit paths must show exactly this question.
const QString kExitQuestion = QStringLiteral("Are you sure, this will terminate the application?");

// Counts the visible QSystemTrayIcon children of the tray: 0 after exit, and 1 after adding the
// icon twice.
int visibleIcons(TrayIcon& tray)
{
    int n = 0;
    for (QSystemTrayIcon* icon : tray.findChildren<QSystemTrayIcon*>())
        n += icon->isVisible() ? 1 : 0;
    return n;
}

// Records the request box's text at the moment the options dialog is shown.
class DialogShowWatcher : public QObject {
public:
    // Keeps a reference to the bridge's window state, so the watcher must not outlive the fixture.
    // The test keeps it on its own stack.
    DialogShowWatcher(MainWindowState& state) : m_state(state) {}
    bool shown = false;
    QString requestBoxAtShow;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only the first Show of an options dialog is recorded; later shows are ignored.
        if (event->type() == QEvent::Show && qobject_cast<frmOptions*>(watched) && !shown) {
            shown = true;
            requestBoxAtShow = m_state.lstRequest();
        }
        // Returning false lets the event go on to the dialog.
        return false;
    }

private:
    MainWindowState& m_state;
};
} // namespace

// Every slot gets a fresh started fixture, whose window starts hidden with the icon in the tray.
class TestFrmSystray : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<ShellFixture> m_f;

    frmSystray& window() { return m_f->shell().mainWindow(); }
    // Looks the name up under the main window. qFatal ends the run rather than dereference null.
    template <typename T>
    T* control(const char* name)
    {
        T* w = window().findChild<T*>(QString::fromLatin1(name));
        if (!w)
            qFatal("no control %s", name);
        return w;
    }
    // The window shown from the tray with its debug panel open, the request box holding text.
    void openDebugPanelWith(const QString& text)
    {
        // Check1 opens the debug panel, and Clear (Command1) empties the box left from start-up,
        // so afterwards the box holds exactly text.
        window().showFromTray();
        control<QCheckBox>("Check1")->click();
        control<QPushButton>("Command1")->click();
        QTest::keyClicks(control<QLineEdit>("lstRequest"), text);
        QCOMPARE(m_f->bridge().window().lstRequest(), text);
    }

private slots:
    void init()
    {
        m_f = std::make_unique<ShellFixture>();
        QVERIFY(m_f->start());
    }
    void cleanup() { m_f.reset(); }

    void startsHiddenInTheTray()
    {
        QVERIFY(!window().isVisible());
        QCOMPARE(window().windowTitle(), QString("ZEVO QLN"));
        QVERIFY(!window().windowIcon().isNull());
        QVERIFY(m_f->shell().tray().isInstalled());
        QCOMPARE(m_f->shell().tray().icon()->toolTip(), QString("ZEVO QLN"));
        QCOMPARE(control<QLabel>("Label5")->text(), QString("ZEVO QLN Version 2.9.1"));
        QCOMPARE(control<QLabel>("cmStatus")->text(), QString("READY"));
        // The box still holds the start-up request, trailing blank included.
        QCOMPARE(control<QLineEdit>("lstRequest")->text(), QString("ST9781414318011 "));
        QVERIFY(control<QGroupBox>("Frame2")->isHidden());
        // The start-up stock lookup ran through the request box.
        QVERIFY(m_f->logTexts().contains("ST9781414318011 "));
    }

    void controlsCarryTheirCaptions_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::newRow("Configuration") << "Command2" << "Configuration";
        QTest::newRow("Exit") << "cmdExit" << "E&xit";
        QTest::newRow("Clear") << "Command1" << "Clear";
        QTest::newRow("Refresh") << "btRefresh" << "Refresh";
        QTest::newRow("Stop FT") << "Command3" << "Stop FT";
    }
    void controlsCarryTheirCaptions()
    {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        // The row data are QStrings; control() takes a char pointer.
        QCOMPARE(control<QPushButton>(name.toLatin1().constData())->text(), caption);
    }

    void refresh_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<bool>("runs");
        QTest::addColumn<QString>("code");
        QTest::newRow("empty box does nothing") << "" << false << "";
        QTest::newRow("blanks count as a request") << "  " << true << "";
        // FT is logged and shown, but never run again from the box.
        QTest::newRow("request runs locally") << "FT BC" << true << "980";
    }
    void refresh()
    {
        QFETCH(QString, box);
        QFETCH(bool, runs);
        QFETCH(QString, code);
        openDebugPanelWith(box);
        const QStringList before = m_f->logTexts();
        QTest::mouseClick(control<QPushButton>("btRefresh"), Qt::LeftButton);
        const QStringList after = m_f->logTexts();
        // An empty box adds no log record at all.
        if (!runs) {
            QCOMPARE(after, before);
            return;
        }
        QCOMPARE(after.size(), before.size() + 1);
        QCOMPARE(after.last(), box);
        // Refresh is enabled again once the request has run.
        QVERIFY(control<QPushButton>("btRefresh")->isEnabled());
        if (!code.isEmpty()) {
            auto* grid = control<QTableView>("grd1");
            // FT BC switches the grid to a layout whose first column is Code.
            QCOMPARE(grid->model()->headerData(0, Qt::Horizontal).toString(), QString("Code"));
            QCOMPARE(grid->model()->index(0, 0).data().toString(), code);
        }
    }

    void clearEmptiesTheRequestBox()
    {
        openDebugPanelWith("SS123");
        QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);
        QCOMPARE(control<QLineEdit>("lstRequest")->text(), QString());
        QCOMPARE(m_f->bridge().window().lstRequest(), QString());
    }

    void configurationClearsTheBoxBeforeTheDialogShows()
    {
        openDebugPanelWith("ST9781414318011 ");
        // The filter sits on the whole application, so it sees the dialog's Show whichever object
        // receives it. It is removed right after the click because the watcher is local.
        DialogShowWatcher watcher(m_f->bridge().window());
        qApp->installEventFilter(&watcher);
        QTest::mouseClick(control<QPushButton>("Command2"), Qt::LeftButton);
        qApp->removeEventFilter(&watcher);
        QVERIFY(watcher.shown);
        // The box was emptied before the dialog appeared, not after.
        QCOMPARE(watcher.requestBoxAtShow, QString());
        QVERIFY(m_f->shell().optionsDialog());
        QVERIFY(m_f->shell().optionsDialog()->isVisible());
        // A second press shows the same dialog.
        frmOptions* first = m_f->shell().optionsDialog();
        QTest::mouseClick(control<QPushButton>("Command2"), Qt::LeftButton);
        // A second press reuses the dialog the shell keeps and makes no new one.
        QCOMPARE(m_f->shell().optionsDialog(), first);
    }

    void stopFt_data()
    {
        QTest::addColumn<bool>("transfer");
        QTest::newRow("no transfer: only clears the box") << false;
        QTest::newRow("running transfer is aborted") << true;
    }
    void stopFt()
    {
        QFETCH(bool, transfer);
        SerialComm& serial = m_f->bridge().serial();
        // The port was opened when the fixture started.
        QVERIFY(serial.PortOpen());
        openDebugPanelWith("FT BC X");
        if (transfer) {
            // Begins a receive into the temporary root, which makes the transfer active.
            QVERIFY(serial.ReceiveFile(m_f->root() + "/drive_c/incoming.dat").ok());
            QCOMPARE(serial.XferActive(), 1);
        }
        QTest::mouseClick(control<QPushButton>("Command3"), Qt::LeftButton);
        QCOMPARE(control<QLineEdit>("lstRequest")->text(), QString());
        // An aborted transfer counts as active until its repeated cancel has gone out.
        QTRY_COMPARE_WITH_TIMEOUT(serial.XferActive(), 0, 10000);
        if (transfer) {
            const QByteArray cancel = zmodem::CancelSequence();
            // Only the transfer row expects the cancel sequence to reach the host end of the pty.
            QVERIFY(m_f->host().readUntil(cancel).endsWith(cancel));
        }
    }

    void debugShowsAndHidesThePanel()
    {
        window().showFromTray();
        auto* debug = control<QCheckBox>("Check1");
        auto* panel = control<QGroupBox>("Frame2");
        QCOMPARE(debug->text(), QString("Debug"));
        QVERIFY(!debug->isChecked());
        debug->click();
        QVERIFY(panel->isVisible());
        QCOMPARE(control<QLabel>("Label5")->text(), QString("ZEVO QLN Version 2.9.1"));
        debug->click();
        // Closing the panel leaves the version label as it was.
        QVERIFY(!panel->isVisible());
        QCOMPARE(control<QLabel>("Label5")->text(), QString("ZEVO QLN Version 2.9.1"));
    }

    void exitSequence_data()
    {
        QTest::addColumn<bool>("fromTrayMenu");
        QTest::addColumn<bool>("ok");
        QTest::newRow("Exit button, Cancel") << false << false;
        QTest::newRow("Exit button, OK") << false << true;
        QTest::newRow("tray menu, Cancel") << true << false;
        QTest::newRow("tray menu, OK") << true << true;
    }
    void exitSequence()
    {
        QFETCH(bool, fromTrayMenu);
        QFETCH(bool, ok);
        // The dialog is opened first, so a confirmed exit must also close it.
        QTest::mouseClick(control<QPushButton>("Command2"), Qt::LeftButton); // an open dialog goes too
        QVERIFY(m_f->shell().optionsDialog());
        // The spy counts finished and records its exit status.
        QSignalSpy finished(&m_f->bridge(), &Bridge::finished);
        // The preset answer stands for the user's choice in the confirmation box.
        m_f->messages().presetAnswer(ok);
        if (fromTrayMenu) {
            QCOMPARE(m_f->shell().tray().menu()->mnuexit()->text(), QString("E&xit"));
            m_f->shell().tray().menu()->mnuexit()->trigger();
        } else {
            window().showFromTray();
            QTest::mouseClick(control<QPushButton>("cmdExit"), Qt::LeftButton);
        }
        const auto& asked = m_f->messages().shown();
        // Exactly one box is shown on either path.
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().title, QString("Terminate"));
        QCOMPARE(asked.first().text, kExitQuestion);
        // After a decline everything stays, and the window is visible even in the tray-menu rows,
        // where it was hidden before.
        if (!ok) {
            QCOMPARE(finished.size(), 0);
            QVERIFY(m_f->shell().tray().isInstalled());
            QVERIFY(window().isVisible());
            QVERIFY(m_f->bridge().serial().PortOpen());
            QVERIFY(m_f->shell().optionsDialog());
            return;
        }
        QCOMPARE(finished.size(), 1);
        // A confirmed exit finishes with status 0.
        QCOMPARE(finished.first().first().toInt(), 0);
        QVERIFY(!m_f->shell().tray().isInstalled());
        QCOMPARE(visibleIcons(m_f->shell().tray()), 0);
        QVERIFY(!window().isVisible());
        QVERIFY(!m_f->bridge().serial().PortOpen());
        // QTRY waits, through the event loop, for the dialog to go.
        QTRY_VERIFY(!m_f->shell().optionsDialog());
    }

    void closeBox_data()
    {
        QTest::addColumn<bool>("tray");
        QTest::newRow("with a tray: hides") << true;
        QTest::newRow("without a tray: asks to exit") << false;
    }
    void closeBox()
    {
        QFETCH(bool, tray);
        if (!tray) {
            // The fixture from init() is destroyed by this assignment before the new one starts,
            // so only one bridge is running.
            m_f = std::make_unique<ShellFixture>(false);
            QVERIFY(m_f->start());
            // Without a notification area the window is shown after start-up.
            QTRY_VERIFY(window().isVisible());
        }
        window().showFromTray();
        QVERIFY(window().isVisible());
        // close() is refused in both rows: with a tray it hides the window, and without one the
        // preset "no" declines the exit.
        QVERIFY(!window().close());
        QVERIFY(m_f->shell().tray().isInstalled() == tray);
        if (tray) {
            QVERIFY(!window().isVisible());
            // The bridge's window state follows the hide.
            QVERIFY(!m_f->bridge().window().windowVisible());
            QVERIFY(m_f->messages().shown().isEmpty());
            // A double click brings it back.
            emit m_f->shell().tray().icon()->activated(QSystemTrayIcon::DoubleClick);
            QVERIFY(window().isVisible());
        } else {
            // Declined: the window stays, as it is the only way back to the program.
            QCOMPARE(m_f->messages().shown().size(), 1);
            QCOMPARE(m_f->messages().shown().first().title, QString("Terminate"));
            QVERIFY(window().isVisible());
        }
    }

    void trayClicks()
    {
        TrayIcon& tray = m_f->shell().tray();
        QVERIFY(!window().isVisible());
        // A single click never changes the window; only a double click toggles it.
        emit tray.icon()->activated(QSystemTrayIcon::Trigger);
        QVERIFY(!window().isVisible());
        emit tray.icon()->activated(QSystemTrayIcon::DoubleClick);
        QVERIFY(window().isVisible());
        QVERIFY(m_f->bridge().window().windowVisible());
        emit tray.icon()->activated(QSystemTrayIcon::Trigger);
        QVERIFY(window().isVisible());
        emit tray.icon()->activated(QSystemTrayIcon::DoubleClick);
        QVERIFY(!window().isVisible());
        QVERIFY(!m_f->bridge().window().windowVisible());
    }

    void trayBringsBackAMinimisedWindow()
    {
        TrayIcon& tray = m_f->shell().tray();
        window().showFromTray();
        window().showMinimized();
        QVERIFY(window().isMinimized());
        // Every double click on a minimised window restores it, however often it was minimised.
        for (int round = 0; round < 2; ++round) {
            emit tray.icon()->activated(QSystemTrayIcon::DoubleClick);
            QVERIFY(window().isVisible());
            QVERIFY(!window().isMinimized());
            // Activation comes through the event loop, so QTRY waits up to 5 s for it.
            QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), &window(), 5000);
            window().showMinimized();
        }
        // Once on screen again, the next double click hides it, and the one after shows it.
        emit tray.icon()->activated(QSystemTrayIcon::DoubleClick);
        QVERIFY(!window().isMinimized());
        emit tray.icon()->activated(QSystemTrayIcon::DoubleClick);
        QVERIFY(!window().isVisible());
        emit tray.icon()->activated(QSystemTrayIcon::DoubleClick);
        QVERIFY(window().isVisible());
        QVERIFY(!window().isMinimized());
    }

    void trayIconAddedTwiceIsOneIcon()
    {
        TrayIcon& tray = m_f->shell().tray();
        // Adding twice still leaves one visible icon, and the icon in use is the one that receives
        // activations.
        tray.AddTrayIcon();
        tray.AddTrayIcon();
        QCOMPARE(visibleIcons(tray), 1);
        // The new icon still toggles the window.
        emit tray.icon()->activated(QSystemTrayIcon::DoubleClick);
        QVERIFY(window().isVisible());
    }

    void secondInstanceStopsBeforeItsIcon()
    {
        MessageBoxes messages;
        messages.presetAnswer(true);
        BridgeConfig config;
        config.rootDir = m_f->root();
        config.portOverride = m_f->host().slavePath();
        // A second bridge runs on the same root and pty while the fixture's bridge is running.
        Bridge second(config, messages);
        DesktopShell shell(second, messages, true);
        // The refusal comes before any icon or window: start() returns false after one Critical
        // box.
        QVERIFY(!second.start());
        QCOMPARE(messages.shown().size(), 1);
        QCOMPARE(messages.shown().first().icon, MessageSink::Icon::Critical);
        QCOMPARE(messages.shown().first().text, QString("zevoqln Already Running"));
        QVERIFY(!shell.tray().isInstalled());
        QVERIFY(!shell.mainWindow().isVisible());
    }

    void gridFollowsItsLayout_data()
    {
        QTest::addColumn<int>("layout");
        QTest::addColumn<QStringList>("headers");
        QTest::addColumn<QList<int>>("widths");
        QTest::addColumn<int>("left");
        // The list gives each column's width; the last value is the view's x position in that
        // layout.
        QTest::newRow("stock") << int(ResultGrid::StockLayout)
                               << QStringList{"Vendor", "DC", "Hand", "Order", "Cmtd", "Disc", "Date", "Retail"}
                               << QList<int>{93, 93, 53, 40, 40, 43, 63, 80} << 7;
        QTest::newRow("sales rank") << int(ResultGrid::SalesRankLayout)
                                    << QStringList{"Rank", "Date", "Qty", "Rank", "Date"}
                                    << QList<int>{33, 120, 33, 33, 120} << 53;
        QTest::newRow("status") << int(ResultGrid::StatusLayout) << QStringList{"Code", "Description"}
                                << QList<int>{33, 227} << 138;
    }
    void gridFollowsItsLayout()
    {
        QFETCH(int, layout);
        QFETCH(QStringList, headers);
        QFETCH(QList<int>, widths);
        QFETCH(int, left);
        ResultGrid& grid = m_f->bridge().grid();
        grid.InitGrid(layout);
        // The status row fills the first row, and an empty row stays open below it, making two
        // rows in all.
        grid.AddStatusRow("211", "Command OK");
        auto* view = control<QTableView>("grd1");
        QCOMPARE(view->model()->columnCount(), headers.size());
        QCOMPARE(view->model()->rowCount(), 2); // the status row and the open empty row
        for (int c = 0; c < headers.size(); ++c) {
            QCOMPARE(view->model()->headerData(c, Qt::Horizontal).toString(), headers[c]);
            QCOMPARE(view->columnWidth(c), widths[c]);
        }
        QCOMPARE(view->x(), left);
        QCOMPARE(view->model()->index(0, 1).data().toString(), QString("Command OK"));
        QCOMPARE(view->model()->index(0, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(0, 0, 128));
        QCOMPARE(view->model()->index(0, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(255, 255, 255));
        // Numbers stand right in the general alignment, texts left; the status layout is left.
        const auto align = Qt::Alignment(view->model()->index(0, 0).data(Qt::TextAlignmentRole).toInt());
        // Column 0 holds "211": it stands right in every layout but the status layout.
        QCOMPARE(bool(align & Qt::AlignRight), layout != ResultGrid::StatusLayout);
        const auto textAlign = Qt::Alignment(view->model()->index(0, 1).data(Qt::TextAlignmentRole).toInt());
        QVERIFY(textAlign & Qt::AlignLeft);
    }

    void gridShowsTheRowsTheHostGot()
    {
        window().showFromTray();
        // The request comes from the host end, and the answer comes back on the same pty.
        m_f->host().write("FT BC\n");
        QCOMPARE(m_f->host().readUntil("\r\n"), QByteArray("983\tCommand Missing Parameters\r\n"));
        auto* view = control<QTableView>("grd1");
        // The rows the view lays out, not only what the model would answer when asked.
        QTRY_COMPARE_WITH_TIMEOUT(view->verticalHeader()->count(), 1, 5000);
        QCOMPARE(view->model()->index(0, 0).data().toString(), QString("983"));
        QCOMPARE(view->model()->index(0, 1).data().toString(), QString("Command Missing Parameters"));
        // No room is left below the row for another one.
        const int rowHeight = view->verticalHeader()->defaultSectionSize();
        // The height must be less than the header, two rows and both frames, so at most one row
        // fits. For example, with a 20 px header, 30 px rows and a 1 px frame, the view must stay
        // under 82 px.
        QVERIFY(view->height() < view->horizontalHeader()->height() + 2 * rowHeight + 2 * view->frameWidth());
    }

    void generalAlignmentPutsNumbersRight_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("right");
        QTest::newRow("zero") << "0" << true;
        QTest::newRow("digit") << "7" << true;
        QTest::newRow("thousands") << "1,500" << true;
        QTest::newRow("millions") << "1,234,567" << true;
        QTest::newRow("price") << "$1,234.50" << true;
        QTest::newRow("negative price") << "-$1,234.50" << true;
        QTest::newRow("sign after dollar") << "$-3.00" << true;
        QTest::newRow("decimals") << "12.5" << true;
        QTest::newRow("leading point") << ".5" << true;
        QTest::newRow("exponent") << "1E5" << true;
        QTest::newRow("percent") << "40%" << true;
        QTest::newRow("blanks around") << " 1,500 " << true;
        QTest::newRow("long digit run") << "9781414318011" << true;
        QTest::newRow("word") << "REG" << false;
        QTest::newRow("name") << "Ingram" << false;
        // Every group after a comma must be exactly three digits, so "1,50" and "12,3456" stay
        // left.
        QTest::newRow("misplaced comma") << "1,50" << false;
        QTest::newRow("group of four") << "12,3456" << false;
        QTest::newRow("month and year") << "05/2024" << false;
        QTest::newRow("dollar alone") << "$" << false;
        QTest::newRow("two dollars") << "$$5" << false;
        QTest::newRow("number and word") << "1,500 copies" << false;
        QTest::newRow("not a number") << "nan" << false;
        QTest::newRow("infinity") << "inf" << false;
    }
    void generalAlignmentPutsNumbersRight()
    {
        QFETCH(QString, text);
        QFETCH(bool, right);
        ResultGrid& grid = m_f->bridge().grid();
        grid.InitGrid(ResultGrid::StockLayout);
        // setCell counts rows from 1, so row 1 is model row 0; columns are the same as the
        // model's.
        grid.setCell(1, 2, text);
        auto* view = control<QTableView>("grd1");
        QCOMPARE(view->model()->index(0, 2).data().toString(), text);
        const auto align = Qt::Alignment(view->model()->index(0, 2).data(Qt::TextAlignmentRole).toInt());
        // Only the horizontal bits are compared; the vertical alignment may be anything.
        QCOMPARE(align & Qt::AlignHorizontal_Mask, Qt::Alignment(right ? Qt::AlignRight : Qt::AlignLeft));
    }

    void loadingLabelCoversTheGrid()
    {
        ResultGrid& grid = m_f->bridge().grid();
        auto* loading = control<QLabel>("Label1");
        QCOMPARE(loading->text(), QString("LOADING ..."));
        QCOMPARE(loading->font().pointSize(), 48);
        QVERIFY(loading->isHidden());
        // The grid is hidden before the label is shown, and shown again before the label is
        // hidden, so the two swap places.
        grid.setVisible(false);
        grid.ShowLoading(true);
        QVERIFY(!loading->isHidden());
        QVERIFY(control<QTableView>("grd1")->isHidden());
        grid.setVisible(true);
        grid.ShowLoading(false);
        QVERIFY(loading->isHidden());
        QVERIFY(!control<QTableView>("grd1")->isHidden());
    }
};

QTEST_MAIN(TestFrmSystray)
#include "tst_frmsystray.moc"
