// Where the bridge's few message boxes go: " Already Running", the error of a request run
// from the request box, the exit confirmation and "Setups Updated". Headless they become
// status lines on standard error and questions are answered yes; the desktop shell shows
// real message boxes, and tests preset the answers.
#pragma once

#include <QString>

namespace zq {

class MessageSink {
public:
    enum class Icon { Information, Critical, Question };
    virtual ~MessageSink() = default;
    virtual void inform(Icon icon, const QString& text) = 0;
    // A question with OK and Cancel; true for OK.
    virtual bool confirm(const QString& text, const QString& title) = 0;
};

class ConsoleMessages final : public MessageSink {
public:
    void inform(Icon icon, const QString& text) override;
    bool confirm(const QString& text, const QString& title) override;
};

} // namespace zq
