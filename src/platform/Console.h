// The program's own messages on standard error: one line each, starting "zevoqln: ".
#pragma once

#include <QString>

namespace zq {

void PrintStatus(const QString& text);
// Routes Qt's own warnings through PrintStatus, so that every stderr line of the program
// starts the same way.
void RouteQtMessagesToStatus();

} // namespace zq
