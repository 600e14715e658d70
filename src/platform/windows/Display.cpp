#include "platform/Display.h"

namespace zq {

bool DisplayAvailable()
{
    return true;
}

} // namespace zq
