// The desktop's message boxes as shown: each one wide enough for a title bar that holds its
// whole title beside the title bar's icon and buttons, however short its text.
#include "gui/MessageBoxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QStyle>
#include <QStyleOptionTitleBar>
#include <QTimer>
#include <QtTest>

using namespace zq;

namespace {
// The width left for the title in a title bar as wide as the box, with the icon and the
// minimise, maximise and close buttons.
int titleRoom(const QMessageBox& box)
{
    QStyleOptionTitleBar bar;
    bar.initFrom(&box);
    bar.text = box.windowTitle();
    bar.titleBarFlags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
        | Qt::WindowCloseButtonHint;
    bar.rect = QRect(0, 0, box.width(), box.style()->pixelMetric(QStyle::PM_TitleBarHeight, &bar, &box));
    return box.style()->subControlRect(QStyle::CC_TitleBar, &bar, QStyle::SC_TitleBarLabel, &box).width();
}

int boldWidth(const QWidget& box, const QString& text)
{
    QFont font = box.font();
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(text);
}
} // namespace

class TestMessageBoxes : public QObject {
    Q_OBJECT
private slots:
    void titleFitsItsBox_data()
    {
        QTest::addColumn<bool>("question");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        QTest::newRow("Setups Updated") << false << "Setups Updated" << "ZEVO QLN";
        QTest::newRow("short question, long title") << true << "OK?" << "A title much longer than its question";
    }
    void titleFitsItsBox()
    {
        QFETCH(bool, question);
        QFETCH(QString, text);
        QFETCH(QString, title);
        MessageBoxes messages;
        QString shownTitle;
        int room = 0;
        int titleWidth = 0;
        // The box is on screen once its own event loop runs: measure it there, then answer it.
        QTimer::singleShot(0, this, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible())
                    continue;
                shownTitle = box->windowTitle();
                room = titleRoom(*box);
                titleWidth = boldWidth(*box, shownTitle);
                box->button(QMessageBox::Ok)->click();
            }
        });
        if (question)
            QVERIFY(messages.confirm(text, title));
        else
            messages.inform(MessageSink::Icon::Information, text);
        QCOMPARE(shownTitle, title);
        QVERIFY2(room >= titleWidth, qPrintable(QStringLiteral("title needs %1 px, has %2").arg(titleWidth).arg(room)));
    }
};

QTEST_MAIN(TestMessageBoxes)
#include "tst_messageboxes.moc"
