// Real message boxes for the desktop, or recorded ones when a test preset the answer.
#include "gui/MessageBoxes.h"

#include <QMessageBox>

namespace zq {

namespace {
const QString kTitle = QStringLiteral("ZEVO QLN");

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
    box.exec();
}

bool MessageBoxes::confirm(const QString& text, const QString& title)
{
    if (m_preset) {
        m_shown.append({Icon::Question, title, text});
        return *m_preset;
    }
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok | QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

} // namespace zq
