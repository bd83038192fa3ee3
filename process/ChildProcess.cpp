#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace process {

namespace {

// The child's side: the pipes become its standard input and output, then the program runs.
// Never returns, so a failed exec cannot go on as a copy of the parent.
[[noreturn]] void RunChild(char* const* argv, int input, int output, const SpawnOptions& options) {
  // An ignored signal stays ignored across exec; the program gets the usual SIGPIPE.
  signal(SIGPIPE, SIG_DFL);
  // Both ends go above the standard descriptors first, so that neither dup2 overwrites the other
  // when the parent runs with descriptor 0 or 1 closed. The copies close on exec.
  const int inputCopy = fcntl(input, F_DUPFD_CLOEXEC, 3);
  const int outputCopy = fcntl(output, F_DUPFD_CLOEXEC, 3);
  if (inputCopy < 0 || outputCopy < 0 || dup2(inputCopy, STDIN_FILENO) < 0 ||
      dup2(outputCopy, STDOUT_FILENO) < 0) {
    if (options.onFailure) options.onFailure(ChildFailure::kRedirect, errno);
    _exit(options.failureStatus);
  }
  if (options.beforeExec) options.beforeExec();
  if (options.searchPath) {
    execvp(argv[0], argv);
  } else {
    execv(argv[0], argv);
  }
  if (options.onFailure) options.onFailure(ChildFailure::kExec, errno);
  _exit(options.failureStatus);
}

}  // namespace

void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

SpawnFailure SpawnPiped(const std::vector<std::string>& argv, const SpawnOptions& options,
                        PipedChild* child) {
  // Built before the fork: the child only execs.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  int input[2];
  int output[2];
  if (pipe2(input, O_CLOEXEC) != 0) return SpawnFailure::kInputPipe;
  if (pipe2(output, O_CLOEXEC) != 0) {
    const int error = errno;
    close(input[0]);
    close(input[1]);
    errno = error;
    return SpawnFailure::kOutputPipe;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    const int error = errno;
    for (int fd : {input[0], input[1], output[0], output[1]}) close(fd);
    errno = error;
    return SpawnFailure::kFork;
  }
  if (pid == 0) RunChild(args.data(), input[0], output[1], options);
  close(input[0]);
  close(output[1]);
  child->pid = pid;
  child->toChild = input[1];
  child->fromChild = output[0];
  return SpawnFailure::kNone;
}

int WaitForExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

bool HasEnded(pid_t pid, std::string* how) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == -1 ||
      info.si_pid == 0) {
    return false;
  }
  *how = info.si_code == CLD_EXITED ? "exit status " + std::to_string(info.si_status)
                                    : "signal " + std::to_string(info.si_status);
  return true;
}

}  // namespace process
