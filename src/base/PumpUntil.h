// The bridge's one way of waiting: run the Qt event loop until a condition holds.
// Events (serial, socket, timer, tray) keep arriving during the wait, and the thread
// sleeps while none is pending, so a long wait costs no CPU.
#pragma once

#include <functional>

namespace zq {

// Processes events until done() is true or boundMs milliseconds have passed
// (a negative bound means no bound). Returns done() at the end.
bool PumpUntil(const std::function<bool()>& done, int boundMs = -1);

// Delivers the events already posted, without waiting for new ones.
void PumpPending();

} // namespace zq
