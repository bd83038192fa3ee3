#include "AppConnector.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "WaitReadable.h"
#include "WriteWithoutSigpipe.h"
#include "log.h"

namespace {

const int kParentSide = 1;
const int kChildSide = 0;

std::string withErrno(const char* message) { return std::string(message) + strerror(errno); }

void closeIfOpen(int& fd) {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}

// Puts `fd` in place of `target`, closing the original descriptor.
bool moveDescriptor(int fd, int target) {
  if (fd == target) {
    return true;
  }
  if (dup2(fd, target) == -1) {
    return false;
  }
  close(fd);
  return true;
}

}  // namespace

bool AppConnector::initialize() { return true; }

void AppConnector::launch(const std::string& app, const std::string& arg) {
  if (open_flag_) {
    finalize();
  }
  if (pipe(parent_to_child_) == -1) {
    throw AppConnectorError(withErrno("Parent to child pipe create failed. error : "));
  }
  if (pipe(child_to_parent_) == -1) {
    const std::string message = withErrno("Child to parent pipe create failed. error : ");
    closeIfOpen(parent_to_child_[0]);
    closeIfOpen(parent_to_child_[1]);
    throw AppConnectorError(message);
  }
  // The bridge's own ends stay out of every later child, so an engine never
  // holds another engine's pipes open. Its read end does not block: a read
  // that finds nothing says so at once, without a wait before it.
  fcntl(parent_to_child_[1], F_SETFD, FD_CLOEXEC);
  fcntl(child_to_parent_[0], F_SETFD, FD_CLOEXEC);
  fcntl(child_to_parent_[0], F_SETFL, fcntl(child_to_parent_[0], F_GETFL) | O_NONBLOCK);

  const pid_t pid = fork();
  if (pid == -1) {
    for (int* fd :
         {&parent_to_child_[0], &parent_to_child_[1], &child_to_parent_[0], &child_to_parent_[1]}) {
      closeIfOpen(*fd);
    }
    throw AppConnectorError("fork failed.");
  }

  if (pid == 0) {
    // The child never returns into the bridge's code: it becomes the engine
    // or ends here, without flushing the bridge's buffered output.
    process_type_ = kChildSide;
    close(child_to_parent_[0]);
    close(parent_to_child_[1]);
    if (!moveDescriptor(parent_to_child_[0], STDIN_FILENO) ||
        !moveDescriptor(child_to_parent_[1], STDOUT_FILENO)) {
      const std::string message =
          AppConnectorError(withErrno("Pipe dup2 failed. error : ")).what() + std::string("\n");
      ::write(STDERR_FILENO, message.data(), message.size());
      _exit(0);
    }
    // The engine gets the default broken-pipe action, whatever the bridge chose for itself.
    signal(SIGPIPE, SIG_DFL);
    execl(app.c_str(), app.c_str(), arg.c_str(), static_cast<char*>(nullptr));
    _exit(0);
  }

  process_type_ = kParentSide;
  closeIfOpen(child_to_parent_[1]);
  closeIfOpen(parent_to_child_[0]);
  child_pid_ = pid;
  open_flag_ = true;
}

int AppConnector::write(const char* block, uint32_t size) {
  // Several records at once may be more than a pipe takes in one piece.
  for (uint32_t done = 0; done < size;) {
    const ssize_t put = writeWithoutSigpipe(parent_to_child_[1], block + done, size - done);
    if (put == -1) {
      throw AppConnectorError(withErrno("Pipe write failed. error : "));
    }
    done += static_cast<uint32_t>(put);
  }
  return 0;
}

int AppConnector::read(char* block, uint32_t size, uint32_t timeout) {
  uint32_t count = 0;
  return readSome(block, size, timeout, count);
}

int AppConnector::readSome(char* block, uint32_t size, uint32_t timeout, uint32_t& count) {
  count = 0;
  const int fd = child_to_parent_[0];
  // Without a time-out the read that does not block is the look; a
  // connector without a child still fails as a wait on nothing does.
  if (timeout > 0 || fd < 0) {
    switch (waitReadable(fd, timeout)) {
      case WaitResult::kTimedOut:
      case WaitResult::kInterrupted:  // the signal's handler decides what happens next
        return 1;
      case WaitResult::kFailed:
        throw AppConnectorError(withErrno("Pipe select failed. error : "));
      case WaitResult::kReadable:
        break;
    }
  }
  const ssize_t got = ::read(fd, block, size);
  if (got == -1 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    return 1;  // nothing yet
  }
  if (got == -1) {
    throw AppConnectorError(withErrno("Pipe read failed. error : "));
  }
  if (got == 0 && size > 0) {
    throw AppConnectorError("Pipe read failed. error : end of stream");
  }
  count = static_cast<uint32_t>(got);
  return 0;
}

bool AppConnector::hasEnded(std::string& how) {
  if (!open_flag_ || process_type_ != kParentSide) {
    return false;
  }
  // WNOWAIT: only a look; finalize still collects the child.
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(child_pid_), &info, WEXITED | WNOHANG | WNOWAIT) == -1 ||
      info.si_pid == 0) {
    return false;
  }
  how = info.si_code == CLD_EXITED ? "exit status " + std::to_string(info.si_status)
                                   : "signal " + std::to_string(info.si_status);
  return true;
}

bool AppConnector::finalize() {
  if (!open_flag_ || process_type_ != kParentSide) {
    return true;
  }
  if (kill(child_pid_, SIGTERM) == -1) {
    throw AppConnectorError(withErrno("Kill child process failed. error : "));
  }
  while (waitpid(child_pid_, nullptr, 0) == -1) {
    if (errno != EINTR) {
      throw AppConnectorError(withErrno("Wait Pid failed. error : "));
    }
  }
  closeIfOpen(parent_to_child_[1]);
  closeIfOpen(child_to_parent_[0]);
  open_flag_ = false;
  return true;
}

AppConnector::~AppConnector() {
  try {
    finalize();
  } catch (const AppConnectorError& e) {
    FILE_LOG(logERROR) << e.what();
  }
}
