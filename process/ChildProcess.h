// Starting a program as a child process with its standard input and output on two pipes, and
// waiting for it: what the engine's external feature module and the bridge's engine launcher
// both do.
#ifndef KAVREL_PROCESS_CHILDPROCESS_H_
#define KAVREL_PROCESS_CHILDPROCESS_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace process {

// A started child: its process id and the parent's ends of its two pipes.
struct PipedChild {
  pid_t pid = -1;
  int toChild = -1;    // write end of the child's standard input
  int fromChild = -1;  // read end of the child's standard output
};

// The step of SpawnPiped that failed in the parent.
enum class SpawnFailure { kNone, kInputPipe, kOutputPipe, kFork };

// The step that failed in the child, before the program ran.
enum class ChildFailure { kRedirect, kExec };

struct SpawnOptions {
  // Look the program up on the path, as a shell does, instead of taking it as a file name.
  bool searchPath = false;
  // Exit status of a child whose pipes cannot be put in place or whose program cannot run.
  int failureStatus = 127;
  // Run in the child between fork and exec, for the caller's own messages: keep them to writes
  // on standard error. onFailure gets the step that failed and its errno.
  std::function<void()> beforeExec;
  std::function<void(ChildFailure step, int error)> onFailure;
};

// Starts argv[0] with the arguments argv (argv[0] included). The pipes become the child's
// standard input and output even when the parent runs with either closed. Every pipe end is
// closed on exec, so a later child never holds this child's pipes open, and the child gets the
// default SIGPIPE even where the parent ignores it. On failure nothing is left open, errno is
// that of the failed step and *child is untouched.
SpawnFailure SpawnPiped(const std::vector<std::string>& argv, const SpawnOptions& options,
                        PipedChild* child);

// Closes a descriptor when it is open and marks it closed (-1).
void CloseIfOpen(int& fd);

// Waits for the child to end, through interruptions; its wait status, or -1 with errno set.
int WaitForExit(pid_t pid);

// Whether the child has ended, without collecting it (WaitForExit still does); *how says
// "exit status N" or "signal N".
bool HasEnded(pid_t pid, std::string* how);

}  // namespace process

#endif  // KAVREL_PROCESS_CHILDPROCESS_H_
