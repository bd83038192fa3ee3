/*
 * Checks the allocation functions through their results, the bytes they hand out and the exact
 * error lines. Negative sizes stand in for exhausted memory, as they take the failure path on any
 * machine.
 */
#include "QIROutil_alloc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Compares byte by byte, so one helper serves blocks of any element type.
bool allZero(const void* p, size_t bytes) {
  const unsigned char* c = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < bytes; ++i) {
    if (c[i] != 0) return false;
  }
  return true;
}

TEST(QIROutilCallocTest, ZeroFilledAndFailureMessage) {
  QIROutil_string block(static_cast<char*>(QIROutil_calloc(10, 7)));
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(allZero(block.get(), 70));

  QIROutil_string empty(static_cast<char*>(QIROutil_calloc(0, 4)));
  EXPECT_NE(empty, nullptr);  // null is kept for failures

  CaptureStderr();
  // The reported product keeps its sign: -2 * 2 is -4.
  EXPECT_EQ(QIROutil_calloc(-2, 2), nullptr);
  EXPECT_EQ(GetCapturedStderr(), "Can not calloc this many bytes: -4\n");
}

TEST(QIROutilReallocTest, GrowsKeepsContentAndNeverFreesOnFailure) {
  char* fresh = static_cast<char*>(QIROutil_realloc(nullptr, 16));
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(allZero(fresh, 16));
  std::strcpy(fresh, "keep me");

  // realloc may move the block, so from here on only the new pointer may be used.
  char* grown = static_cast<char*>(QIROutil_realloc(fresh, 4096));
  ASSERT_NE(grown, nullptr);
  EXPECT_STREQ(grown, "keep me");

  CaptureStderr();
  // A negative size is turned down before realloc is reached, which is why grown can still be read
  // below.
  EXPECT_EQ(QIROutil_realloc(grown, -1), nullptr);
  EXPECT_EQ(GetCapturedStderr(), "Can't realloc: size = -1\n");
  EXPECT_STREQ(grown, "keep me");  // still owned by the caller

  char* shrunk = static_cast<char*>(QIROutil_realloc(grown, 0));
  EXPECT_NE(shrunk, nullptr);  // a zero size does not free behind the caller's back
  QIROutil_free(shrunk);
}

TEST(QIROutilCalloc2dTest, RowsZeroFilledAndNullTerminated) {
  void** table = QIROutil_calloc2d(3, 5, sizeof(double));
  ASSERT_NE(table, nullptr);
  for (int r = 0; r < 3; ++r) {
    ASSERT_NE(table[r], nullptr);
    EXPECT_TRUE(allZero(table[r], 5 * sizeof(double)));
  }
  // Three rows take four entries; index 3 is the terminator that free2d looks for.
  EXPECT_EQ(table[3], nullptr);
  QIROutil_free2d(table);

  // Zero rows is a valid table holding just the terminator, not a failure.
  void** noRows = QIROutil_calloc2d(0, 5, 1);
  ASSERT_NE(noRows, nullptr);
  EXPECT_EQ(noRows[0], nullptr);
  QIROutil_free2d(noRows);
  QIROutil_free2d(nullptr);
}

TEST(QIROutilCalloc2dTest, FailuresReportAndLeaveNothingAllocated) {
  CaptureStderr();
  EXPECT_EQ(QIROutil_calloc2d(-1, 4, 4), nullptr);
  EXPECT_EQ(GetCapturedStderr(), "QIROutil_calloc2d arg1=-1\n");

  // Every row fails: one message per row, and no half-built table that free2d could not release.
  CaptureStderr();
  // The pointer array succeeds and both rows fail on the negative column count.
  EXPECT_EQ(QIROutil_calloc2d(2, -3, 4), nullptr);
  EXPECT_EQ(GetCapturedStderr(), "QIROutil_calloc2d arg2=-3\nQIROutil_calloc2d arg2=-3\n");
}

}  // namespace
