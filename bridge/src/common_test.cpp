/*
 * Checks that headerOf decodes the first four bytes as a little-endian signed word and rejects
 * shorter records, even an empty one.
 */
#include "RecordType.h"
#include "common.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(FrameSyncHeader, ReadsTheFirstWordLeastSignificantByteFirst) {
  const ReceiveData tof = {9, 0, 0, 0, 1, 2};
  EXPECT_EQ(framesync::headerOf(tof), record::kRecordTof);
  // The fourth byte weighs 2 to the 24th, hence 16777216.
  const ReceiveData big = {0, 0, 0, 1};
  EXPECT_EQ(framesync::headerOf(big), 16777216);
  const ReceiveData negative = {-1, -1, -1, -1};
  EXPECT_EQ(framesync::headerOf(negative), -1);
}

TEST(FrameSyncHeader, ShorterThanAHeaderIsRejected) {
  const ReceiveData three = {9, 0, 0};
  EXPECT_THROW(framesync::headerOf(three), std::invalid_argument);
  EXPECT_THROW(framesync::headerOf(ReceiveData()), std::invalid_argument);
}
