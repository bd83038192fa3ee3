/*
 * Starts the bridge by fork and exec as the leader of a new process group, then watches and ends
 * it. The group's id equals pid_, so signals to -pid_ and scans of /proc reach the engines too.
 * pid_ and reaped_ carry the state: once the bridge has been waited for, its pid may pass to
 * another process, so signals meant for the bridge alone depend on running(). An object is meant
 * for one start(), which overwrites pid_ and the descriptors without releasing earlier ones.
 */
#include "BridgeProcess.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace brevan_ros {

namespace {

// Resetting to -1 makes a repeated close harmless; otherwise it could hit an unrelated descriptor
// that had received the same number.
void closeFd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

std::string errnoText(const std::string& what, int error) {
  return what + ": " + ::strerror(error);
}

// Reads the state letter and the process group of a process from /proc; false
// when it is gone.
bool processState(pid_t pid, char& state, pid_t& group) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) {
    return false;
  }
  // The command name stands in parentheses and may itself hold spaces or ')', so parsing starts
  // after the last one: "42 (a) b) S 1 42" leaves "S 1 42", that is state S, parent 1, group 42.
  const size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) {
    return false;
  }
  std::istringstream fields(text.substr(name_end + 1));
  long parent = 0;
  long process_group = 0;
  if (!(fields >> state >> parent >> process_group)) {
    return false;
  }
  group = static_cast<pid_t>(process_group);
  return true;
}

}  // namespace

BridgeProcess::~BridgeProcess() {
  // The group is killed even when the bridge has already been reaped, because engines can outlive
  // it.
  if (pid_ > 0) {
    if (running()) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    killGroup();
  }
  closeStdin();
  closeOutputs();
}

void BridgeProcess::start(const std::string& run_dir, const std::string& executable,
                          const std::vector<std::string>& args) {
  // All ends are close-on-exec, so the bridge keeps only the copies that dup2 puts on 0, 1 and 2.
  int in[2], out[2], err[2], exec_report[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
      ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(exec_report, O_CLOEXEC) != 0) {
    throw std::runtime_error(errnoText("cannot make the pipes for Brevan", errno));
  }
  // Built before the fork, because allocating memory is not async-signal-safe in the child. argv
  // points into these strings, so they must not change until the exec.
  std::vector<std::string> argv_text;
  argv_text.push_back(executable);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) {
    argv.push_back(&arg[0]);
  }
  argv.push_back(nullptr);
  // Taken before the fork so that the child can tell whether its parent is still the same process.
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1], exec_report[0], exec_report[1]}) {
      ::close(fd);
    }
    throw std::runtime_error(errnoText("cannot start Brevan", error));
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to the exec.
    ::setpgid(0, 0);
    // The bridge and its engines get the signal dispositions of a fresh
    // program: the node ignores SIGPIPE and may block signals in this thread.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &default_action, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The node killed outright must not leave the bridge retrying its
    // connections forever: it then gets its interrupt.
    ::prctl(PR_SET_PDEATHSIG, SIGINT);
    // If the node died before prctl took effect, no death signal would ever come, so the child
    // gives up here.
    if (::getppid() != parent) {
      ::_exit(127);
    }
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    int error = 0;
    // The directory changes first, so that execv resolves a relative executable from run_dir.
    if (::chdir(run_dir.c_str()) != 0) {
      error = errno;
    } else {
      ::execv(argv[0], argv.data());
      error = errno;
    }
    ssize_t written = ::write(exec_report[1], &error, sizeof error);
    (void)written;
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also here: no race with a signal sent to the group at once
  pid_ = pid;
  reaped_ = false;
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::close(exec_report[1]);
  stdin_fd_ = in[1];
  stdout_fd_ = out[0];
  stderr_fd_ = err[0];

  // The report pipe closes on a successful exec, or carries the exec's errno.
  int error = 0;
  ssize_t got;
  // Blocks until the child has executed or failed. The parent's own write end had to be closed
  // first, or a successful exec would never show as end of file.
  do {
    got = ::read(exec_report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(exec_report[0]);
  // A full errno means the exec never happened. The child is waited for here and marked reaped, so
  // running() is false when the exception leaves.
  if (got == static_cast<ssize_t>(sizeof error)) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    throw std::runtime_error(errnoText("cannot run " + executable + " in " + run_dir, error));
  }
  // Only the node's ends become non-blocking; the bridge's ends keep their own flags.
  for (int fd : {stdin_fd_, stdout_fd_, stderr_fd_}) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
}

void BridgeProcess::interrupt() {
  if (running()) {
    ::kill(pid_, SIGINT);
  }
}

// Never blocks. status is written when this call collects the bridge; once it has been collected,
// later calls return true and leave status alone.
bool BridgeProcess::reap(int& status) {
  if (pid_ <= 0) {
    return false;
  }
  if (reaped_) {
    return true;
  }
  const pid_t got = ::waitpid(pid_, &status, WNOHANG);
  if (got == pid_) {
    reaped_ = true;
  }
  return reaped_;
}

void BridgeProcess::killGroup() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
  }
}

bool BridgeProcess::groupAlive() const {
  if (pid_ <= 0) {
    return false;
  }
  // Signal 0 delivers nothing and only tests whether the group has a member that can be signalled,
  // which spares the scan when it has none.
  if (::kill(-pid_, 0) != 0) {
    return false;
  }
  // Zombies still count for kill(); only a live member matters here.
  DIR* proc = ::opendir("/proc");
  // Without /proc the members' states are unknown, and the group counts as alive.
  if (proc == nullptr) {
    return true;
  }
  bool alive = false;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = ::strtol(entry->d_name, &end, 10);
    // Only entries that are entirely digits are processes; names such as "self" are skipped.
    if (end == entry->d_name || *end != '\0') {
      continue;
    }
    char state = 0;
    pid_t group = 0;
    if (processState(static_cast<pid_t>(pid), state, group) && group == pid_ && state != 'Z') {
      alive = true;
      break;
    }
  }
  ::closedir(proc);
  return alive;
}

std::vector<pid_t> BridgeProcess::deadEngines() {
  std::vector<pid_t> report;
  // Once the bridge has ended it can no longer wait for its engines, so their state says nothing
  // about a failure it missed.
  if (!running()) {
    return report;
  }
  std::set<pid_t> dead_now;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) {
    return report;
  }
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = ::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid == pid_) {
      continue;
    }
    char state = 0;
    pid_t group = 0;
    if (processState(static_cast<pid_t>(pid), state, group) && group == pid_ && state == 'Z') {
      dead_now.insert(static_cast<pid_t>(pid));
      // An engine found dead in this scan and in the previous one is reported, and again in later
      // calls for as long as it stays a zombie.
      if (seen_dead_.count(static_cast<pid_t>(pid)) != 0) {
        report.push_back(static_cast<pid_t>(pid));
      }
    }
  }
  ::closedir(proc);
  // Replacing the set forgets pids that have since been waited for, so a reused pid has to be seen
  // dead twice again.
  seen_dead_.swap(dead_now);
  return report;
}

void BridgeProcess::closeStdin() { closeFd(stdin_fd_); }

void BridgeProcess::closeStdoutForReading() { closeFd(stdout_fd_); }

void BridgeProcess::closeStderrForReading() { closeFd(stderr_fd_); }

void BridgeProcess::closeOutputs() {
  closeFd(stdout_fd_);
  closeFd(stderr_fd_);
}

// On Linux a raw status of 256 reads "exit status 1" and 9 reads "killed by signal 9"; anything
// else keeps its raw number.
std::string describeStatus(int status) {
  if (WIFEXITED(status)) {
    return "exit status " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    return "killed by signal " + std::to_string(WTERMSIG(status));
  }
  return "wait status " + std::to_string(status);
}

}  // namespace brevan_ros
