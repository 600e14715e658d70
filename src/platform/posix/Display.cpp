/*
 * Reports a display when DISPLAY or WAYLAND_DISPLAY is set and non-empty.
 */
#include "platform/Display.h"

#include <QtGlobal>

namespace zq {

bool DisplayAvailable()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace zq
