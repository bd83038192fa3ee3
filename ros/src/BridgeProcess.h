// The bridge as a child process of the node: started in its run directory in a
// process group of its own (so that it and its engines can be found and, as a
// last resort, killed together), with pipes on its standard input, output and
// error.
#ifndef BREVAN_ROS_BRIDGE_PROCESS_H
#define BREVAN_ROS_BRIDGE_PROCESS_H

#include <sys/types.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace brevan_ros {

class BridgeProcess {
 public:
  BridgeProcess() = default;
  BridgeProcess(const BridgeProcess&) = delete;
  BridgeProcess& operator=(const BridgeProcess&) = delete;
  // Kills whatever is still running of the group (the node ends abnormally).
  ~BridgeProcess();

  // Runs `executable` (relative paths are taken from `run_dir`) with `args` in
  // `run_dir`. Throws std::runtime_error naming the reason when it cannot be
  // started (the exec's own failure included).
  void start(const std::string& run_dir, const std::string& executable,
             const std::vector<std::string>& args);

  pid_t pid() const { return pid_; }
  int stdinFd() const { return stdin_fd_; }
  int stdoutFd() const { return stdout_fd_; }
  int stderrFd() const { return stderr_fd_; }

  // Asks the bridge to stop (its interrupt signal: engines stopped, exit 0).
  void interrupt();
  // True once the bridge has ended; `status` gets its wait status.
  bool reap(int& status);
  bool running() const { return pid_ > 0 && !reaped_; }
  // SIGKILL to every process of the group.
  void killGroup();
  // True while any process of the group is alive (the bridge's engines
  // outlive it only if it failed to stop them).
  bool groupAlive() const;
  // Pids of processes of the group (not the bridge itself) that have ended but
  // were not waited for: engines that died on their own. Each is reported once
  // it has been seen dead in two calls, so that an engine the bridge is just
  // stopping and about to wait for is not taken for a failure.
  std::vector<pid_t> deadEngines();

  void closeStdin();
  // After the end of one output (its reader stops polling it).
  void closeStdoutForReading();
  void closeStderrForReading();
  void closeOutputs();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  std::set<pid_t> seen_dead_;
};

// The text of a wait status: "exit status N" or "killed by signal N".
std::string describeStatus(int status);

}  // namespace brevan_ros

#endif
