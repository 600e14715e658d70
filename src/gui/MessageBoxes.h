// The desktop's message boxes behind the MessageSink seam: " Already Running", the error of
// a request run from the request box, the exit confirmation and "Setups Updated" appear as
// real modal boxes titled "ZEVO QLN" (the confirmation carries its own title), each wide
// enough for its title bar to show the whole title. Tests preset an answer instead: then no
// box is shown, confirmations get that answer, and every box that would have been shown is
// recorded.
#pragma once

#include "app/MessageSink.h"

#include <QList>
#include <QString>

#include <optional>

namespace zq {

class MessageBoxes final : public MessageSink {
public:
    struct Shown {
        Icon icon;
        QString title;
        QString text;
    };

    void inform(Icon icon, const QString& text) override;
    bool confirm(const QString& text, const QString& title) override;

    // From now on answer every confirmation with `ok` without showing anything.
    void presetAnswer(bool ok) { m_preset = ok; }
    // The boxes answered or suppressed while an answer was preset, oldest first.
    const QList<Shown>& shown() const { return m_shown; }

private:
    std::optional<bool> m_preset;
    QList<Shown> m_shown;
};

} // namespace zq
