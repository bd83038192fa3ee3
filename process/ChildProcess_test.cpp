#include "ChildProcess.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using process::ChildFailure;
using process::PipedChild;
using process::SpawnFailure;
using process::SpawnOptions;

constexpr int kBoundMs = 60000;  // generous: the machine may be loaded

SpawnOptions OnPath() {
  SpawnOptions options;
  options.searchPath = true;
  return options;
}

// Everything the child writes until its output ends; fails the test past the bound.
std::string ReadAll(int fd) {
  std::string text;
  char chunk[4096];
  for (;;) {
    pollfd wait = {fd, POLLIN, 0};
    const int ready = poll(&wait, 1, kBoundMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      ADD_FAILURE() << "the child's output did not end";
      return text;
    }
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return text;
    text.append(chunk, static_cast<std::size_t>(got));
  }
}

void WriteAll(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t put = write(fd, text.data() + sent, text.size() - sent);
    if (put < 0 && errno == EINTR) continue;
    ASSERT_GT(put, 0);
    sent += static_cast<std::size_t>(put);
  }
}

// Runs argv to its end with `input` on its standard input; its output and wait status.
std::pair<std::string, int> RunToEnd(const std::vector<std::string>& argv,
                                     const SpawnOptions& options, const std::string& input = "") {
  PipedChild child;
  EXPECT_EQ(process::SpawnPiped(argv, options, &child), SpawnFailure::kNone);
  if (child.pid < 0) return {"", -1};
  WriteAll(child.toChild, input);
  process::CloseIfOpen(child.toChild);
  const std::string output = ReadAll(child.fromChild);
  process::CloseIfOpen(child.fromChild);
  return {output, process::WaitForExit(child.pid)};
}

bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

TEST(ChildProcessTest, PipesCarryTheChildsInputAndOutputAndArgumentsArriveWhole) {
  // Less than a pipe holds: the input is written whole before the output is read.
  const std::string text = std::string(20000, 'x') + "end\n";
  const auto [echoed, catStatus] = RunToEnd({"cat"}, OnPath(), text);
  EXPECT_EQ(echoed, text);
  EXPECT_TRUE(ExitedWith(catStatus, 0));

  const auto [printed, shStatus] = RunToEnd(
      {"/bin/sh", "-c", "printf '%s|' \"$0\" \"$@\"; exit 3", "a b", "", "c"}, SpawnOptions());
  EXPECT_EQ(printed, "a b||c|");
  EXPECT_TRUE(ExitedWith(shStatus, 3));
}

TEST(ChildProcessTest, AProgramThatCannotRunEndsTheChildWithTheChosenStatus) {
  for (const int status : {127, 0}) {
    SpawnOptions options;
    options.failureStatus = status;
    // The hook runs in the child; what it writes reaches the test through the output pipe.
    options.onFailure = [](ChildFailure step, int error) {
      const std::string note = std::string(step == ChildFailure::kExec ? "exec" : "redirect") +
                               (error == ENOENT ? " ENOENT" : " other");
      (void)!write(STDOUT_FILENO, note.data(), note.size());
    };
    options.beforeExec = [] { (void)!write(STDOUT_FILENO, "before ", 7); };
    const auto [output, waited] = RunToEnd({"/nonexistent/program"}, options);
    EXPECT_EQ(output, "before exec ENOENT");
    EXPECT_TRUE(ExitedWith(waited, status)) << waited;
  }
  // Without searching the path a bare name is a file name in the current folder.
  const auto [output, waited] = RunToEnd({"cat"}, SpawnOptions());
  EXPECT_TRUE(ExitedWith(waited, 127));
}

// A child must not hold a sibling's pipes open: the sibling's output would never end.
TEST(ChildProcessTest, ALaterChildDoesNotHoldAnEarlierChildsPipes) {
  PipedChild first;
  PipedChild second;
  ASSERT_EQ(process::SpawnPiped({"cat"}, OnPath(), &first), SpawnFailure::kNone);
  ASSERT_EQ(process::SpawnPiped({"cat"}, OnPath(), &second), SpawnFailure::kNone);
  WriteAll(first.toChild, "one");
  process::CloseIfOpen(first.toChild);
  EXPECT_EQ(ReadAll(first.fromChild), "one");  // ends while the second child still runs
  EXPECT_TRUE(ExitedWith(process::WaitForExit(first.pid), 0));
  process::CloseIfOpen(second.toChild);
  EXPECT_EQ(ReadAll(second.fromChild), "");
  EXPECT_TRUE(ExitedWith(process::WaitForExit(second.pid), 0));
  for (int* fd : {&first.fromChild, &second.fromChild}) process::CloseIfOpen(*fd);
}

TEST(ChildProcessTest, TheChildGetsTheDefaultSigpipeWhereTheParentIgnoresIt) {
  struct sigaction ignore = {};
  struct sigaction previous = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);
  // A shell cannot undo a signal ignored on entry; sent to itself, a default SIGPIPE ends it.
  const auto [output, waited] = RunToEnd({"sh", "-c", "kill -PIPE $$; echo survived"}, OnPath());
  sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_EQ(output, "");
  EXPECT_TRUE(WIFSIGNALED(waited) && WTERMSIG(waited) == SIGPIPE) << waited;
}

// The parent started with its standard input and output closed: the pipes may then be
// descriptors 0 and 1 themselves, crossed, and must still reach the child the right way round.
TEST(ChildProcessTest, PipesReachTheChildWhenTheParentRunsWithoutStandardInputAndOutput) {
  const pid_t parent = fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
    PipedChild child;
    if (process::SpawnPiped({"cat"}, OnPath(), &child) != SpawnFailure::kNone) _exit(2);
    const std::string text = "round trip";
    if (write(child.toChild, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      _exit(3);
    }
    process::CloseIfOpen(child.toChild);
    std::string got;
    char chunk[64];
    for (ssize_t n; (n = read(child.fromChild, chunk, sizeof chunk)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) _exit(4);
      got.append(chunk, static_cast<std::size_t>(n));
    }
    _exit(got == text && ExitedWith(process::WaitForExit(child.pid), 0) ? 0 : 5);
  }
  EXPECT_TRUE(ExitedWith(process::WaitForExit(parent), 0));
}

TEST(ChildProcessTest, HasEndedLooksWithoutCollectingAndSaysHow) {
  PipedChild child;
  ASSERT_EQ(process::SpawnPiped({"cat"}, OnPath(), &child), SpawnFailure::kNone);
  std::string how;
  EXPECT_FALSE(process::HasEnded(child.pid, &how));
  ASSERT_EQ(kill(child.pid, SIGTERM), 0);
  EXPECT_EQ(ReadAll(child.fromChild), "");  // its output ends as it dies
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  while (!process::HasEnded(child.pid, &how) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(how, "signal " + std::to_string(SIGTERM));
  EXPECT_TRUE(process::HasEnded(child.pid, &how));  // still there to be collected
  const int waited = process::WaitForExit(child.pid);
  EXPECT_TRUE(WIFSIGNALED(waited) && WTERMSIG(waited) == SIGTERM);
  EXPECT_EQ(process::WaitForExit(child.pid), -1);
  process::CloseIfOpen(child.toChild);
  process::CloseIfOpen(child.fromChild);
}

}  // namespace
