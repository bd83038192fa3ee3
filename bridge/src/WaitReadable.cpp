/*
 * Waits for input with a single poll call. waitReadable is the one-descriptor case of
 * waitAnyReadable, which turns the outcome into a WaitResult and per-descriptor flags.
 */
#include "WaitReadable.h"

#include <poll.h>

#include <array>
#include <cerrno>
#include <climits>

WaitResult waitReadable(int fd, uint32_t timeout_ms) {
  // Needed because poll would skip a negative fd and the result would be kTimedOut.
  if (fd < 0) {
    errno = EBADF;
    return WaitResult::kFailed;
  }
  bool readable = false;
  return waitAnyReadable(&fd, 1, timeout_ms, &readable);
}

WaitResult waitAnyReadable(const int* fds, std::size_t count, uint32_t timeout_ms, bool* readable) {
  for (std::size_t i = 0; i < count; ++i) {
    readable[i] = false;
  }
  if (count > kMaxWaitDescriptors) {
    errno = EINVAL;
    return WaitResult::kFailed;
  }
  // poll, not select: no limit on the descriptors' numbers. poll itself skips
  // negative descriptors.
  std::array<pollfd, kMaxWaitDescriptors> entries{};
  for (std::size_t i = 0; i < count; ++i) {
    entries[i] = pollfd{fds[i], POLLIN, 0};
  }
  // poll waits forever on a negative timeout, so 3000000000 becomes 2147483647 instead of wrapping
  // below zero.
  const int wait =
      timeout_ms > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(timeout_ms);
  const int ready = ::poll(entries.data(), static_cast<nfds_t>(count), wait);
  if (ready < 0) {
    return errno == EINTR ? WaitResult::kInterrupted : WaitResult::kFailed;
  }
  if (ready == 0) {
    return WaitResult::kTimedOut;
  }
  // Checked before any flag is set: with one readable and one closed descriptor, both flags stay
  // false.
  for (std::size_t i = 0; i < count; ++i) {
    if (entries[i].revents & POLLNVAL) {
      errno = EBADF;
      return WaitResult::kFailed;
    }
  }
  // POLLHUP and POLLERR are readable too: the read that follows reports them.
  for (std::size_t i = 0; i < count; ++i) {
    readable[i] = entries[i].revents != 0;
  }
  return WaitResult::kReadable;
}
