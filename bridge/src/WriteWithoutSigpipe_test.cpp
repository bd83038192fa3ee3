/*
 * Checks the write helper on real pipes: an open pipe, a pipe without a reader, the same after
 * ignoreSigpipe, and a bad descriptor. The two helpers read the pending signals and the thread's
 * mask, to show that a failed write leaves neither a SIGPIPE behind nor the signal blocked.
 */
#include "WriteWithoutSigpipe.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool sigpipePending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

bool sigpipeBlocked() {
  sigset_t mask;
  // With a null new set nothing is changed; the call only reports the current mask.
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, SIGPIPE) == 1;
}

TEST(WriteWithoutSigpipe, WritesToAnOpenPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(writeWithoutSigpipe(fds[1], "abc", 3), 3);
  // The fourth byte stays zero and ends the string after the three bytes read.
  char buffer[4] = {};
  EXPECT_EQ(read(fds[0], buffer, sizeof(buffer)), 3);
  EXPECT_STREQ(buffer, "abc");
  close(fds[0]);
  close(fds[1]);
}

TEST(WriteWithoutSigpipe, BrokenPipeIsAnErrorNotADeath) {
  ASSERT_EQ(signal(SIGPIPE, SIG_DFL), SIG_DFL) << "default action must be in force";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  errno = 0;
  EXPECT_EQ(writeWithoutSigpipe(fds[1], "abc", 3), -1);
  EXPECT_EQ(errno, EPIPE);
  EXPECT_FALSE(sigpipePending());
  EXPECT_FALSE(sigpipeBlocked());
  close(fds[1]);
}

// In a child of its own, since it changes the process's disposition.
TEST(WriteWithoutSigpipe, AfterIgnoreSigpipeABrokenPipeIsStillAnError) {
  EXPECT_EXIT(
      {
        ignoreSigpipe();
        int fds[2];
        if (pipe(fds) != 0) _exit(2);
        close(fds[0]);
        errno = 0;
        const bool failed = writeWithoutSigpipe(fds[1], "abc", 3) == -1 && errno == EPIPE;
        _exit(failed && !sigpipePending() && signal(SIGPIPE, SIG_IGN) == SIG_IGN ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(WriteWithoutSigpipe, BadDescriptorKeepsItsErrno) {
  errno = 0;
  EXPECT_EQ(writeWithoutSigpipe(-1, "a", 1), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
