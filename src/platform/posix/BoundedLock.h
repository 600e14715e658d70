// A bounded wait for an flock: the process sleeps in the kernel until the lock is free, and a
// timer of the waiting thread's own ends the wait when the bound passes. Nothing polls.
#pragma once

namespace zq {

// Takes an exclusive flock on fd, waiting at most timeoutMs for its holder to let go.
// Returns 0 when it is held, ETIMEDOUT when the bound passed, ECANCELED when the waits were
// stopped (StopLockWaits), else the system's errno.
int LockExclusiveWithin(int fd, int timeoutMs);

// Ends the wait in progress at once and makes the later ones end at once too, until
// ResumeLockWaits: a request to exit must not sit behind another tool's lock. Safe to call
// from a signal handler. One waiting thread at a time is ended early; another ends at its bound.
void StopLockWaits();
void ResumeLockWaits();

} // namespace zq
