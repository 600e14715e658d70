// What an operation that can fail gives back: success, or the reason in words an operator can
// act on. The one way the layers report failures to their callers; it lives in the bottom
// layer so that the platform's own components report with it too.
#pragma once

#include <QString>

#include <utility>

namespace zq {

class [[nodiscard]] Outcome {
public:
    static Outcome success() { return Outcome(); }
    static Outcome failure(QString why) { return Outcome(std::move(why)); }

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const QString& error() const { return m_error; }

private:
    Outcome() = default;
    explicit Outcome(QString why) : m_error(std::move(why)), m_failed(true) {}

    QString m_error;
    bool m_failed = false;
};

} // namespace zq
