// The line dialogue with the store gift-card server: log in with the store's SAN and
// password, relay the host's request line when the login is accepted ("110"), take the
// server's answer as the request's result, then say "QUIT".
//
// TCP keeps no message boundaries, so the dialogue reads lines, not arrivals: a line ends at
// CR, LF or CR LF, however the bytes were cut into pieces on the way. Each whole line is one
// step; empty lines are no step. Once the result is known (the answer, or a refused login)
// the dialogue is finished and reads nothing more, so the credentials go out once and a
// request has one result.
#pragma once

#include "model/StatusRow.h"

#include <QString>

#include <optional>

namespace zq {

class StoreServerDialogue {
public:
    StoreServerDialogue(QString san, QString password, QString requestLine);

    struct Step {
        QString send;                 // text to write to the server, each line with its CR LF
        std::optional<StatusRow> row; // the result: the line's first word, then the rest
    };
    // Takes what arrived (part of a line, or several lines) and advances one step for each
    // line it completes.
    Step receive(const QString& text);
    // The result has been given; anything else the server sends is ignored.
    bool finished() const { return m_stage == Stage::Finished; }

private:
    enum class Stage { Greeting, Login, Answer, Finished };
    void takeLine(const QString& line, Step& step);

    QString m_san;
    QString m_password;
    QString m_requestLine;
    Stage m_stage = Stage::Greeting;
    QString m_partial;      // the start of a line whose end has not come yet
    bool m_afterCr = false; // the last line ended at CR: an LF right after it ends nothing
};

} // namespace zq
