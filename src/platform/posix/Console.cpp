#include "platform/Console.h"

namespace zq {

void AttachToStartingConsole() {}

} // namespace zq
