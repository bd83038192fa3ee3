#ifndef BREVAN_WAIT_READABLE_H
#define BREVAN_WAIT_READABLE_H

#include <cstdint>

// The one bounded wait of the bridge: every pipe, socket and standard-input
// read first waits here. A signal that cuts the wait short is told apart from
// a failure so that each caller can apply its own rule to it.
enum class WaitResult { kReadable, kTimedOut, kInterrupted, kFailed };

// Waits until fd has bytes (or end of stream) to read, at most timeout_ms
// milliseconds; 0 polls. A negative fd fails with errno EBADF. On kFailed and
// kInterrupted errno tells why.
WaitResult waitReadable(int fd, uint32_t timeout_ms);

#endif  // BREVAN_WAIT_READABLE_H
