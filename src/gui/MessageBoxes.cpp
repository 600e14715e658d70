// Real message boxes for the desktop, or recorded ones when a test preset the answer.
#include "gui/MessageBoxes.h"

#include <QGridLayout>
#include <QMessageBox>
#include <QStyle>
#include <QStyleOptionTitleBar>

namespace zq {

namespace {
const QString kTitle = QStringLiteral("ZEVO QLN");

// A message box is as wide as its text, and a short text leaves its title no room between
// the title bar's icon and buttons: the title gets cut down to a few letters. This widens
// the box to a title bar that holds the whole (bold) title, counting the room the style's
// title bar gives its icon and its minimise, maximise and close buttons.
void widenForTitle(QMessageBox& box)
{
    constexpr int kProbeWidth = 1000;
    QStyleOptionTitleBar bar;
    bar.initFrom(&box);
    bar.text = box.windowTitle();
    bar.titleBarFlags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
        | Qt::WindowCloseButtonHint;
    bar.rect = QRect(0, 0, kProbeWidth, box.style()->pixelMetric(QStyle::PM_TitleBarHeight, &bar, &box));
    const int decorations =
        kProbeWidth - box.style()->subControlRect(QStyle::CC_TitleBar, &bar, QStyle::SC_TitleBarLabel, &box).width();
    QFont titleFont = box.font();
    titleFont.setBold(true);
    const int width = decorations + QFontMetrics(titleFont).horizontalAdvance(box.windowTitle());
    // The box sizes itself from its layout's minimum width.
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid)
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

QMessageBox::Icon boxIcon(MessageSink::Icon icon)
{
    switch (icon) {
    case MessageSink::Icon::Critical: return QMessageBox::Critical;
    case MessageSink::Icon::Question: return QMessageBox::Question;
    case MessageSink::Icon::Information: break;
    }
    return QMessageBox::NoIcon;
}
} // namespace

void MessageBoxes::inform(Icon icon, const QString& text)
{
    if (m_preset) {
        m_shown.append({icon, kTitle, text});
        return;
    }
    QMessageBox box(boxIcon(icon), kTitle, text, QMessageBox::Ok);
    widenForTitle(box);
    box.exec();
}

bool MessageBoxes::confirm(const QString& text, const QString& title)
{
    if (m_preset) {
        m_shown.append({Icon::Question, title, text});
        return *m_preset;
    }
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok | QMessageBox::Cancel);
    widenForTitle(box);
    return box.exec() == QMessageBox::Ok;
}

} // namespace zq
