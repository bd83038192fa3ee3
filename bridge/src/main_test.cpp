/*
 * Runs the built Brevan executable as a child process and checks the exit status, standard output
 * and standard error that a command line gives. runBrevan spawns the child with its output sent to
 * files, polls until it ends or a minute has passed, then reads the files into an Outcome. The
 * single test walks a table of command lines through it, comparing the texts in full, so a changed
 * message or option description has to be changed here too.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string kBrevan = BREVAN_EXECUTABLE;

struct Outcome {
  // With glibc, WIFEXITED is false for -1, so a run that never started also fails the test's first
  // check.
  int status = -1;
  std::string out;
  std::string err;
};

std::string slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Runs Brevan with `args`, standard output and error into files; stops it
// if it has not ended within a minute.
Outcome runBrevan(const std::vector<std::string>& args) {
  // The process id keeps test processes that run side by side apart; runs within one process share
  // the paths, which is fine since they follow each other and remove their files.
  const std::string base = ::testing::TempDir() + "brevan_main_test_" + std::to_string(getpid());
  const std::string out_path = base + ".out";
  const std::string err_path = base + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // An empty standard input, so that the child cannot wait on the test's terminal.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The first argument is the executable's path, which the usage text repeats in its first line.
  // The pointers stay owned by kBrevan and args, which both outlive the spawn.
  std::vector<char*> argv = {const_cast<char*>(kBrevan.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  Outcome run;
  pid_t pid;
  if (posix_spawn(&pid, kBrevan.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    ADD_FAILURE() << "cannot start " << kBrevan;
    return run;
  }
  posix_spawn_file_actions_destroy(&actions);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pid_t ended = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs, so the loop goes round every 10 ms
  // and leaves ended at 0 only when the deadline has passed.
  while ((ended = waitpid(pid, &run.status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    usleep(10000);
  }
  // The second waitpid blocks, so the killed child is reaped and its status shows a signal rather
  // than an exit.
  if (ended == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &run.status, 0);
    ADD_FAILURE() << "Brevan did not end";
  }
  run.out = slurp(out_path);
  run.err = slurp(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return run;
}

// Has to stay below kBrevan: constants of one source file are initialised in the order they are
// defined.
const std::string kUsage =
    "usage: " + kBrevan +
    " [options] ... \n"
    "options:\n"
    "  -h, --help           print help\n"
    "  -i, --ipaddr         voice server ip addr (string [=127.0.0.1])\n"
    "  -m, --mmse           mmse setting file (string [=./Kavrel.mmse.ini])\n"
    "  -v, --vad            vad setting file (string [=./Kavrel.vad.ini])\n"
    "  -b, --binary         Brevan binary dir (string [=./Kavrel])\n"
    "  -l, --log_level      loglevel (err, warn, info, debug) (string [=info])\n"
    "  -c, --client_port    voice server client port (unsigned short [=5002])\n"
    "  -s, --server_port    voice server server port (unsigned short [=16001])\n"
    "      --cpu            keep the bridge and its engines on this CPU (-1: anywhere) (int [=-1])\n";

// Help and version are a stop (0); a wrong command line is 2, so that a
// supervisor that restarts the bridge after a failure does not retry it.
TEST(BrevanCommandLine, EachCommandLineEndsWithItsStatusAndText) {
  // Some rows pin down precedence. Help wins over the bad log level beside it, --version counts
  // only when alone, and two parse errors are both printed before the usage text. 1.2.3 holds only
  // digits and dots, so it is refused without a name lookup.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"--help"}, 0, "", kUsage},
      {{"-h"}, 0, "", kUsage},
      {{"-h", "--log_level", "trace"}, 0, "", kUsage},
      {{"--version"}, 0, std::string("Brevan ") + KAVREL_PROJECT_VERSION + "\n", ""},
      {{"--log_level", "trace"}, 2, "", "Invalid log level.\n"},
      {{"--log_level", "bogus"}, 2, "", "Invalid log level.\n"},
      {{"-l", "DEBUG"}, 2, "", "Invalid log level.\n"},
      {{"--client_port=5002x"}, 2, "", "option value is invalid: --client_port=5002x\n" + kUsage},
      {{"--client_port", "abc"}, 2, "", "option value is invalid: --client_port=abc\n" + kUsage},
      {{"--bogus"}, 2, "", "undefined option: --bogus\n" + kUsage},
      {{"--bogus", "-s"}, 2, "",
       "undefined option: --bogus\noption needs value: --server_port\n" + kUsage},
      {{"--version", "-h"}, 2, "", "undefined option: --version\n" + kUsage},
      {{"--ipaddr", "999.1.1.1"}, 2, "",
       "Invalid ipaddr: 999.1.1.1 is neither an IPv4 address nor a host name with one.\n"},
      {{"-i", "1.2.3"}, 2, "",
       "Invalid ipaddr: 1.2.3 is neither an IPv4 address nor a host name with one.\n"},
      {{"--cpu", "-2"}, 2, "", "Invalid cpu: -2 is not a CPU this process may run on.\n"},
      {{"--cpu=100000"}, 2, "", "Invalid cpu: 100000 is not a CPU this process may run on.\n"},
      {{"--cpu", "one"}, 2, "", "option value is invalid: --cpu=one\n" + kUsage},
  };
  for (const auto& c : cases) {
    const Outcome run = runBrevan(c.args);
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    // WEXITSTATUS means something only after a normal exit, hence this check first. EXPECT rather
    // than ASSERT lets the remaining rows run, and the label tells which one failed.
    EXPECT_TRUE(WIFEXITED(run.status)) << label;
    EXPECT_EQ(WEXITSTATUS(run.status), c.status) << label;
    EXPECT_EQ(run.out, c.out) << label;
    EXPECT_EQ(run.err, c.err) << label;
  }
}

}  // namespace
