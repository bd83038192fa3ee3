/*
 * Checks the pool by the pointers it returns: after a rewind the same records must come back in
 * the same order, and a new dimension must replace the old records. The failure case provokes a
 * refused allocation and reads the messages from stderr.
 */
#include "RecordPool.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RecordPool, ReusesItsRecordsFromTheFirstAtEachRewindAndGrowsWhenACallNeedsMore) {
  RecordPool<float> pool("QIROtest_execute: ");
  ASSERT_TRUE(pool.Make(3, 2));
  QIRO_Event* first = pool.Next();
  QIRO_Event* second = pool.Next();
  QIRO_Event* third = pool.Next();  // beyond the records made
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(pool.size(), 3u);
  EXPECT_NE(first, second);
  EXPECT_NE(second, third);
  first->value = 1;  // a receiver must not be able to shorten a record for good
  // The third record, made by growth, has to stay in the pool, so the second walk allocates
  // nothing and size() remains 3.
  pool.Rewind();
  EXPECT_EQ(pool.Next(), first);
  EXPECT_EQ(first->value, 3);
  EXPECT_EQ(pool.Next(), second);
  EXPECT_EQ(pool.Next(), third);
  EXPECT_EQ(pool.size(), 3u);
}

TEST(RecordPool, MakingAgainReplacesTheRecordsOfTheEarlierDimension) {
  RecordPool<short> pool("QIROtest_execute: ");
  ASSERT_TRUE(pool.Make(4, 3));
  ASSERT_TRUE(pool.Make(160, 1));
  EXPECT_EQ(pool.size(), 1u);
  QIRO_Event* record = pool.Next();
  ASSERT_EQ(record->value, 160);
  auto* samples = static_cast<short*>(record->data);
  for (int i = 0; i < 160; ++i) samples[i] = static_cast<short>(i);  // every element is there
  EXPECT_EQ(samples[159], 159);
}

TEST(RecordPool, AnArrayThatCannotBeAllocatedIsReportedWithItsModuleAndElementType) {
  RecordPool<short> samples("QIROmmse_execute: ");
  RecordPool<float> floats("ERR: [QIROofe] ");
  testing::internal::CaptureStderr();
  // The dimension of -1 makes the array allocation fail after the record itself was allocated, so
  // the message names the array. Make has stored -1 by then, so Next fails in the same way.
  EXPECT_FALSE(samples.Make(-1, 1));
  EXPECT_FALSE(floats.Make(-1, 1));
  EXPECT_EQ(floats.Next(), nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("QIROmmse_execute: Cannot alloc memory for local_data.ss\n"),
            std::string::npos);
  EXPECT_NE(err.find("ERR: [QIROofe] Cannot alloc memory for local_data.fs\n"), std::string::npos);
  EXPECT_EQ(samples.size(), 0u);
}

}  // namespace
