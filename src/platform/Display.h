// Whether this session can show windows at all.
#pragma once

namespace zq {

// False where no display server is reachable (no DISPLAY nor WAYLAND_DISPLAY on Linux);
// a Windows session always has its desktop.
bool DisplayAvailable();

} // namespace zq
