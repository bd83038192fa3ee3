#include "SocketReceive.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "WaitReadable.h"
#include "log.h"

int receiveWithin(int fd, void* data, uint32_t size, uint32_t timeout_ms, const char* wait_failure,
                  const char* read_failure) {
  if (timeout_ms == 0) {
    // Only a look: one receive that does not wait, instead of a wait and a read.
    const ssize_t got = ::recv(fd, data, size, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      return 0;
    }
    if (got < 0) {
      const int err = errno;
      FILE_LOG(logDEBUG) << read_failure << std::strerror(err);
      return -5;
    }
    return static_cast<int>(got);
  }
  switch (waitReadable(fd, timeout_ms)) {
    case WaitResult::kTimedOut:
    case WaitResult::kInterrupted:  // a wait cut short by a signal ended without data
      return 0;
    case WaitResult::kFailed:
      FILE_LOG(logDEBUG) << wait_failure;
      return -7;
    case WaitResult::kReadable:
      break;
  }
  const ssize_t got = ::read(fd, data, size);
  if (got < 0) {
    const int err = errno;
    FILE_LOG(logDEBUG) << read_failure << std::strerror(err);
    return -5;
  }
  return static_cast<int>(got);
}
