// The result grid's layouts and row operations, and the reply channel's bytes on a real
// pseudo-terminal.
#include "hostlink/ActivityLog.h"
#include "hostlink/ReplyChannel.h"
#include "model/ResultGrid.h"
#include "platform/MachineRoot.h"
#include "serial/SerialComm.h"
#include "support/PtyPair.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace zq;

// Covers ResultGrid's three layouts and row calls directly, then sends grids through ReplyChannel
// over a real pseudo-terminal and checks both the bytes read at the far end and the activity log.
class TestResultGrid : public QObject {
    Q_OBJECT
private slots:
    void layouts_data()
    {
        QTest::addColumn<int>("layout");
        QTest::addColumn<QStringList>("headers");
        QTest::addColumn<QList<int>>("widths");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("left");
        QTest::newRow("stock") << 1
                               << QStringList{"Vendor", "DC", "Hand", "Order", "Cmtd", "Disc", "Date", "Retail"}
                               << QList<int>{1400, 1400, 800, 600, 600, 650, 950, 1200} << 7115 << 100;
        QTest::newRow("sales rank") << 2 << QStringList{"Rank", "Date", "Qty", "Rank", "Date"}
                                    << QList<int>{500, 1800, 500, 500, 1800} << 5100 << 800;
        // Layout 3 is ResultGrid::StatusLayout, which the later tests use by name; its first
        // column is the only one expected to be left-centred.
        QTest::newRow("status") << 3 << QStringList{"Code", "Description"} << QList<int>{500, 3400} << 3900 << 2070;
    }
    void layouts()
    {
        QFETCH(int, layout);
        QFETCH(QStringList, headers);
        QFETCH(QList<int>, widths);
        QFETCH(int, width);
        QFETCH(int, left);
        ResultGrid grid;
        grid.InitGrid(layout);
        // InitGrid leaves exactly two rows, the header and one empty data row.
        QCOMPARE(grid.rows(), 2);
        QCOMPARE(grid.rowTexts(0), headers);
        QCOMPARE(grid.rowTexts(1), QStringList(headers.size(), QString()));
        for (int c = 0; c < widths.size(); ++c)
            QCOMPARE(grid.colWidth(c), widths[c]);
        QCOMPARE(grid.width(), width);
        QCOMPARE(grid.left(), left);
        QCOMPARE(grid.height(), 375);
        QCOMPARE(grid.background(), 0x000080u);
        QCOMPARE(grid.headerBackground(), 0x0000FFu);
        QCOMPARE(grid.foreground(), 0xFFFFFFu);
        QCOMPARE(grid.alignment(0), layout == 3 ? ResultGrid::Alignment::LeftCenter : ResultGrid::Alignment::General);

        grid.InitGrid(4); // unknown layouts change nothing
        QCOMPARE(grid.rowTexts(0), headers);
    }

    void rowOperations()
    {
        ResultGrid grid;
        grid.InitGrid(ResultGrid::StatusLayout);
        grid.AddStatusRow("995", "ICVerify Not Installed");
        QCOMPARE(grid.rows(), 3);
        // Height grows with the row count: 375 at two rows, 575 at three.
        QCOMPARE(grid.height(), 575);
        QCOMPARE(grid.rowTexts(1), (QStringList{"995", "ICVerify Not Installed"}));

        grid.InitGrid(ResultGrid::StatusLayout);
        // Extra fields are joined onto the text cell with TABs, so the status layout keeps two
        // columns: "25.00" and "AUTH7" become "25.00\tAUTH7".
        grid.AddStatusRow("210", "25.00", {"AUTH7"});
        QCOMPARE(grid.rowTexts(1), (QStringList{"210", "25.00\tAUTH7"}));

        grid.InitGrid(ResultGrid::StockLayout);
        // Each AppendDataRow fills the empty last row and leaves a fresh one after it, so two
        // appends take the grid from 2 rows to 4, the last one empty.
        grid.AppendDataRow({"Ingram", "TN"});
        grid.AppendDataRow({"Ingram", "PA"});
        QCOMPARE(grid.rows(), 4);
        QCOMPARE(grid.cell(1, 1), QString("TN"));
        QCOMPARE(grid.cell(2, 1), QString("PA"));
        QCOMPARE(grid.cell(3, 0), QString());
    }

    void replyBytes_data()
    {
        QTest::addColumn<int>("layout");
        QTest::addColumn<QStringList>("rows"); // tab-joined data rows added with AppendDataRow
        // Passed to SendGridToHost; when false the header line goes out first and a COMPLETE line
        // ends the reply.
        QTest::addColumn<bool>("headerSkipped");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("status row") << 3 << QStringList{"995\tICVerify Not Installed"} << true
                                    << QByteArray("995\tICVerify Not Installed\r\n");
        // A status grid with no row produces no bytes at all, not even a line end.
        QTest::newRow("no row sends nothing") << 3 << QStringList{} << true << QByteArray();
        QTest::newRow("stock without data") << 1 << QStringList{} << false
                                            << QByteArray("Vendor\tDC\tHand\tOrder\tCmtd\tDisc\tDate\tRetail\r\nCOMPLETE\r\n");
        // The status row's text is everything after the first TAB: one cell.
        QTest::newRow("tab inside a cell becomes a blank")
            << 3 << QStringList{"210\tAPPROVED\t1234"} << true << QByteArray("210\tAPPROVED 1234\r\n");
        // The CR and the LF each become a blank, giving two blanks after APPROVED, and the TAB
        // after 999 also becomes a blank because the whole status text is one cell.
        QTest::newRow("CR LF inside a cell cannot make a line")
            << 3 << QStringList{"210\tAPPROVED\r\n999\tINJECTED"} << true
            << QByteArray("210\tAPPROVED  999 INJECTED\r\n");
        // TABs from the split separate cells and come back as TABs, while CR, LF, 0x01, 0x1f, form
        // feed and ESC each become one blank; 0x7f lies outside 0 to 31 and passes through.
        QTest::newRow("data rows: every control character becomes a blank")
            << 1 << QStringList{"Ingram\tN\rV\t1\n2\t\x01\x1f\t\x7f\t\x0c\t\x1b[2J\t$1"} << false
            << QByteArray("Vendor\tDC\tHand\tOrder\tCmtd\tDisc\tDate\tRetail\r\n"
                          "Ingram\tN V\t1 2\t  \t\x7f\t \t [2J\t$1\r\nCOMPLETE\r\n");
    }
    void replyBytes()
    {
        QFETCH(int, layout);
        QFETCH(QStringList, rows);
        QFETCH(bool, headerSkipped);
        QFETCH(QByteArray, sent);

        // A real pseudo-terminal means the bytes are read from the other end of an open serial
        // device, not from a fake link.
        test::PtyPair pty;
        QVERIFY(pty.isValid());
        QTemporaryDir dir;
        MachineRoot root(dir.path());
        QDir().mkpath(root.driveC());
        ActivityLog log(root, "zevoqln");
        SerialComm serial{PlatformIni()};
        // The override is set before setPortOpen, so the device that opens is the pty slave.
        serial.setDeviceOverride(pty.slavePath());
        QVERIFY(serial.setPortOpen(true).ok());

        ResultGrid grid;
        grid.InitGrid(layout);
        for (const QString& row : rows) {
            if (layout == ResultGrid::StatusLayout) {
                // Status rows are given as code, TAB, text; everything after the first TAB goes
                // into the one text cell.
                const qsizetype tab = row.indexOf('\t');
                grid.AddStatusRow(row.left(tab), row.mid(tab + 1));
            } else {
                grid.AppendDataRow(row.split('\t'));
            }
        }
        ReplyChannel replies(grid, serial, log);
        // An empty request string marks the reply as the host's, so it is written to the port and
        // logged.
        replies.SendGridToHost(QString(), headerSkipped);
        // A local request sends nothing and logs nothing.
        grid.InitGrid(ResultGrid::StatusLayout);
        grid.AddStatusRow("X", "local");
        // A non-empty request string marks a local request; its "local" row must reach neither the
        // pty nor the log.
        replies.SendGridToHost("ST1", true);
        // END is written straight to the port as a marker, so reading up to it captures all that
        // SendGridToHost sent and shows the local reply added nothing before it.
        serial.Output("END\r\n");
        QCOMPARE(pty.readUntil("END\r\n"), sent + "END\r\n");
        QVERIFY(grid.isVisible());
        QVERIFY(!grid.isLoading());

        QFile logFile(log.path());
        // A log file that cannot be opened counts as empty, matching the case where no row is
        // sent.
        const QByteArray logged = logFile.open(QIODevice::ReadOnly) ? logFile.readAll() : QByteArray();
        // For "stock without data" the host gets 2 CR LF lines and the log is expected to hold 3.
        QCOMPARE(logged.count("\r\n"), sent.count("\r\n") + (headerSkipped ? 0 : 1));
        QVERIFY(!logged.contains("local"));
    }
};

QTEST_GUILESS_MAIN(TestResultGrid)
#include "tst_resultgrid.moc"
