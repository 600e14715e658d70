// A bounded wait for an flock: the process sleeps in the kernel until the lock is free, and a
// timer of the waiting thread's own ends the wait when the bound passes. Nothing polls.
#pragma once

namespace zq {

// Takes an exclusive flock on fd, waiting at most timeoutMs for its holder to let go.
// Returns 0 when it is held, ETIMEDOUT when the bound passed, else the system's errno.
int LockExclusiveWithin(int fd, int timeoutMs);

} // namespace zq
