// zevoqln --check: what an installer runs before leaving the store. It checks what the stored
// settings point at, without a window, without writing a byte to the host line and without
// uploading anything: the serial port, the card processor, the lookup services and the FT
// targets' FTP accounts. The items run side by side, each within its own time-out, and each
// gives one line on stdout: "NAME ok", "NAME not configured" or "NAME FAIL reason".
#pragma once

#include <QString>

namespace zq {

class MachineRoot;

// 0 when nothing failed, 1 otherwise. portOverride is --port, as for the bridge.
int RunSelfCheck(const MachineRoot& root, const QString& portOverride, int timeoutSeconds = 15);

} // namespace zq
