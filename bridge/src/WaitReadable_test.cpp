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
