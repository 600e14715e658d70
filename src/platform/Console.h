// The program's own messages on standard error: one line each, starting "zevoqln: ".
#pragma once

#include <QString>

namespace zq {

void PrintStatus(const QString& text);
// A window program on Windows starts without a console: when it was started from one, and
// its standard handles were not given to it, its messages go to that console. On Linux a
// standard stream closed at start is opened on /dev/null (closed input is end of input).
void AttachToStartingConsole();
// Routes Qt's own warnings through PrintStatus, so that every stderr line of the program
// starts the same way.
void RouteQtMessagesToStatus();

} // namespace zq
