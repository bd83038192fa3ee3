#ifndef BREVAN_WAIT_READABLE_H
#define BREVAN_WAIT_READABLE_H

#include <cstddef>
#include <cstdint>

// The bounded waits of the bridge: every pipe, socket and standard-input read
// first waits here. A signal that cuts the wait short is told apart from a
// failure so that each caller can apply its own rule to it.
enum class WaitResult { kReadable, kTimedOut, kInterrupted, kFailed };

// Waits until fd has bytes (or end of stream) to read, at most timeout_ms
// milliseconds; 0 polls. A negative fd fails with errno EBADF. On kFailed and
// kInterrupted errno tells why.
WaitResult waitReadable(int fd, uint32_t timeout_ms);

// The most descriptors one waitAnyReadable call takes.
constexpr std::size_t kMaxWaitDescriptors = 8;

// Waits until any of the `count` descriptors in `fds` has bytes (or end of
// stream) to read, at most timeout_ms milliseconds; 0 polls. readable[i] tells
// whether fds[i] is readable (all false unless kReadable). A negative
// descriptor is left out of the wait (a link that is not open), and
// never readable. More than kMaxWaitDescriptors fails with errno EINVAL, a
// descriptor that is not open with errno EBADF.
WaitResult waitAnyReadable(const int* fds, std::size_t count, uint32_t timeout_ms, bool* readable);

#endif  // BREVAN_WAIT_READABLE_H
