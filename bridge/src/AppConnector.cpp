#include "AppConnector.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ChildProcess.h"
#include "WaitReadable.h"
#include "WriteWithoutSigpipe.h"
#include "log.h"

namespace {

std::string withErrno(const char* message) { return std::string(message) + strerror(errno); }

// Written by the child when its pipes cannot become its standard input and output, as one
// write and without allocating: it runs between fork and exec.
void reportRedirectFailure(process::ChildFailure step, int error) {
  if (step != process::ChildFailure::kRedirect) {
    return;  // a program that cannot run just ends
  }
  static const char kPrefix[] = "[AppConnectorError] Pipe dup2 failed. error : ";
  const char* reason = strerror(error);
  char message[256];
  size_t length = sizeof(kPrefix) - 1;
  memcpy(message, kPrefix, length);
  const size_t reasonLength = std::min(strlen(reason), sizeof(message) - length - 1);
  memcpy(message + length, reason, reasonLength);
  length += reasonLength;
  message[length++] = '\n';
  if (::write(STDERR_FILENO, message, length) < 0) {
    return;  // nowhere left to say it
  }
}

}  // namespace

bool AppConnector::initialize() { return true; }

void AppConnector::launch(const std::string& app, const std::string& arg) {
  if (open_flag_) {
    finalize();
  }
  process::SpawnOptions options;
  options.failureStatus = 0;
  options.onFailure = reportRedirectFailure;
  process::PipedChild child;
  switch (process::SpawnPiped({app, arg}, options, &child)) {
    case process::SpawnFailure::kNone:
      break;
    case process::SpawnFailure::kInputPipe:
      throw AppConnectorError(withErrno("Parent to child pipe create failed. error : "));
    case process::SpawnFailure::kOutputPipe:
      throw AppConnectorError(withErrno("Child to parent pipe create failed. error : "));
    case process::SpawnFailure::kFork:
      throw AppConnectorError("fork failed.");
  }
  // The read end does not block: a read that finds nothing says so at once, without a wait
  // before it.
  fcntl(child.fromChild, F_SETFL, fcntl(child.fromChild, F_GETFL) | O_NONBLOCK);
  child_ = child;
  open_flag_ = true;
}

int AppConnector::write(const char* block, uint32_t size) {
  // Several records at once may be more than a pipe takes in one piece.
  for (uint32_t done = 0; done < size;) {
    const ssize_t put = writeWithoutSigpipe(child_.toChild, block + done, size - done);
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
  const int fd = child_.fromChild;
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
  // Only a look: finalize still collects the child.
  return open_flag_ && process::HasEnded(child_.pid, &how);
}

bool AppConnector::finalize() {
  if (!open_flag_) {
    return true;
  }
  if (kill(child_.pid, SIGTERM) == -1) {
    throw AppConnectorError(withErrno("Kill child process failed. error : "));
  }
  if (process::WaitForExit(child_.pid) == -1) {
    throw AppConnectorError(withErrno("Wait Pid failed. error : "));
  }
  process::CloseIfOpen(child_.toChild);
  process::CloseIfOpen(child_.fromChild);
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
