#include "WaitReadable.h"

#include <poll.h>

#include <cerrno>
#include <climits>

WaitResult waitReadable(int fd, uint32_t timeout_ms) {
  if (fd < 0) {
    errno = EBADF;
    return WaitResult::kFailed;
  }
  // poll, not select: no limit on the descriptor's number.
  pollfd entry{fd, POLLIN, 0};
  const int wait =
      timeout_ms > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(timeout_ms);
  const int ready = ::poll(&entry, 1, wait);
  if (ready < 0) {
    return errno == EINTR ? WaitResult::kInterrupted : WaitResult::kFailed;
  }
  if (ready == 0) {
    return WaitResult::kTimedOut;
  }
  if (entry.revents & POLLNVAL) {
    errno = EBADF;
    return WaitResult::kFailed;
  }
  // POLLHUP and POLLERR are readable too: the read that follows reports them.
  return WaitResult::kReadable;
}
