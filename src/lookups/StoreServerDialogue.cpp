/*
 * Splits arriving text into lines, keeping a partial line and a pending CR across receive calls,
 * and hands each non-empty line to takeLine. takeLine steps through Greeting, Login, Answer and
 * Finished in that order, adding outgoing text and finally the result row to the Step.
 */
#include "lookups/StoreServerDialogue.h"

#include "model/NextToken.h"

namespace zq {

namespace {
const QString kCrLf = QStringLiteral("\r\n");

StatusRow resultRow(QString line)
{
    const QString code = NextToken(line, QStringLiteral(" "));
    return {code, line, {}};
}
} // namespace

StoreServerDialogue::StoreServerDialogue(QString san, QString password, QString requestLine)
    : m_san(std::move(san)), m_password(std::move(password)), m_requestLine(std::move(requestLine))
{
}

StoreServerDialogue::Step StoreServerDialogue::receive(const QString& text)
{
    Step step;
    for (const QChar c : text) {
        if (finished())
            break;
        const bool lf = c == QLatin1Char('\n');
        // The LF of a CR LF pair ends no second line; it only clears the pending CR.
        if (lf && m_afterCr) {
            m_afterCr = false;
            continue;
        }
        m_afterCr = c == QLatin1Char('\r');
        if (!lf && !m_afterCr) {
            m_partial += c;
            continue;
        }
        const QString line = m_partial;
        m_partial.clear();
        if (!line.isEmpty())
            takeLine(line, step);
    }
    return step;
}

void StoreServerDialogue::takeLine(const QString& line, Step& step)
{
    switch (m_stage) {
    // Any first non-empty line counts as the greeting, whatever it says.
    case Stage::Greeting:
        m_stage = Stage::Login;
        step.send += m_san + QLatin1Char(' ') + m_password + kCrLf;
        return;
    case Stage::Login: {
        QString words = line;
        if (NextToken(words, QStringLiteral(" ")) == QLatin1String("110")) {
            m_stage = Stage::Answer;
            step.send += m_requestLine + kCrLf;
            return;
        }
        break;
    }
    case Stage::Answer:
        break;
    case Stage::Finished:
        return;
    }
    // Reached from a refused login or from the answer: that line becomes the result, and QUIT is
    // sent.
    m_stage = Stage::Finished;
    step.row = resultRow(line);
    step.send += QStringLiteral("QUIT") + kCrLf;
}

} // namespace zq
