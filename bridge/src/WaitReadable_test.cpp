#include "WaitReadable.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

TEST(WaitReadableTest, TellsTimeoutDataEndOfStreamAndBadDescriptorApart) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(waitReadable(fds[0], 0), WaitResult::kTimedOut);
  EXPECT_EQ(waitReadable(fds[0], 20), WaitResult::kTimedOut);

  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_EQ(waitReadable(fds[0], 0), WaitResult::kReadable);
  char byte;
  ASSERT_EQ(read(fds[0], &byte, 1), 1);

  // A closed writer is readable: the read that follows sees the end of stream.
  close(fds[1]);
  EXPECT_EQ(waitReadable(fds[0], 1000), WaitResult::kReadable);
  close(fds[0]);

  errno = 0;
  EXPECT_EQ(waitReadable(fds[0], 0), WaitResult::kFailed);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(waitReadable(-1, 0), WaitResult::kFailed);
}

TEST(WaitReadableTest, WaitOnSeveralTellsWhichAreReadableAndSkipsNegatives) {
  int first[2];
  int second[2];
  ASSERT_EQ(pipe(first), 0);
  ASSERT_EQ(pipe(second), 0);
  const int fds[] = {first[0], -1, second[0]};
  bool readable[] = {true, true, true};
  EXPECT_EQ(waitAnyReadable(fds, 3, 20, readable), WaitResult::kTimedOut);
  EXPECT_FALSE(readable[0] || readable[1] || readable[2]);

  // Only the descriptor with bytes is flagged; a long bound returns at once.
  ASSERT_EQ(write(second[1], "x", 1), 1);
  EXPECT_EQ(waitAnyReadable(fds, 3, 10000, readable), WaitResult::kReadable);
  EXPECT_FALSE(readable[0]);
  EXPECT_FALSE(readable[1]);
  EXPECT_TRUE(readable[2]);

  // The end of a stream counts as readable beside bytes elsewhere.
  close(first[1]);
  EXPECT_EQ(waitAnyReadable(fds, 3, 0, readable), WaitResult::kReadable);
  EXPECT_TRUE(readable[0]);
  EXPECT_TRUE(readable[2]);

  // One descriptor that is not open fails the whole wait.
  close(second[0]);
  errno = 0;
  EXPECT_EQ(waitAnyReadable(fds, 3, 0, readable), WaitResult::kFailed);
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(readable[0] || readable[2]);

  int too_many[kMaxWaitDescriptors + 1];
  bool flags[kMaxWaitDescriptors + 1];
  for (int& fd : too_many) {
    fd = first[0];
  }
  errno = 0;
  EXPECT_EQ(waitAnyReadable(too_many, kMaxWaitDescriptors + 1, 0, flags), WaitResult::kFailed);
  EXPECT_EQ(errno, EINVAL);
  close(first[0]);
  close(second[1]);
}
