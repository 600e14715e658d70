// Steps of the FTP control tests: one command run to its end, and its whole response text.
#pragma once

#include "base/PumpUntil.h"
#include "protocols/ftp/FtpControl.h"

#include <QtGlobal>

namespace zq::test {

// Runs one command to its end; false when it could not start or did not end within 60 s.
inline bool run(FtpControl& control, const std::optional<FtpSession>& session, const FtpCommand& command)
{
    if (const Outcome started = control.execute(session, command); !started) {
        qWarning("execute refused: %s", qPrintable(started.error()));
        return false;
    }
    return PumpUntil([&] { return !control.stillExecuting(); }, 60000);
}

inline QString response(FtpControl& control)
{
    QString text;
    for (QString chunk = control.getChunk(1024); !chunk.isEmpty(); chunk = control.getChunk(1024))
        text += chunk;
    return text;
}

} // namespace zq::test
