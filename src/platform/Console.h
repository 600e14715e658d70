// The program's own messages on standard error: one line each, starting "zevoqln: ".
#pragma once

#include <QString>

namespace zq {

void PrintStatus(const QString& text);

} // namespace zq
