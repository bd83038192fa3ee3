/*
 * Turns a write to a pipe without a reader into an EPIPE result, either through a process-wide
 * ignore or by blocking SIGPIPE in the calling thread around the one write.
 */
#include "WriteWithoutSigpipe.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace {

volatile std::sig_atomic_t sigpipe_ignored = 0;

}  // namespace

void ignoreSigpipe() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (sigaction(SIGPIPE, &ignore, nullptr) == 0) {
    sigpipe_ignored = 1;
  }
}

ssize_t writeWithoutSigpipe(int fd, const void* data, std::size_t size) {
  if (sigpipe_ignored != 0) {
    return ::write(fd, data, size);
  }
  sigset_t sigpipe_only;
  sigemptyset(&sigpipe_only);
  sigaddset(&sigpipe_only, SIGPIPE);

  // A SIGPIPE already pending belongs to someone else and must survive.
  sigset_t pending;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;

  sigset_t saved_mask;
  pthread_sigmask(SIG_BLOCK, &sigpipe_only, &saved_mask);
  const ssize_t written = ::write(fd, data, size);
  // Kept because the calls below may overwrite errno, as sigtimedwait does with EAGAIN when no
  // signal is pending.
  const int write_errno = errno;

  if (written == -1 && write_errno == EPIPE && !was_pending) {
    // Consume the signal this write raised while it is still blocked.
    const struct timespec no_wait = {0, 0};
    // The zero timeout makes this a poll, repeated only when another signal interrupts it.
    while (sigtimedwait(&sigpipe_only, nullptr, &no_wait) == -1 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
  errno = write_errno;
  return written;
}
