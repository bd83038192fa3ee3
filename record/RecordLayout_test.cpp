/*
 * Pins the size arithmetic for element types and records, including the limits of int, and checks
 * that the compile-time and the run-time formula agree.
 */
#include "RecordLayout.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using namespace record;

TEST(RecordLayout, ElementSizeByType) {
  EXPECT_EQ(ElementSize(kTypeShort), 2);
  EXPECT_EQ(ElementSize(kTypeFloat), 4);
  EXPECT_EQ(ElementSize(kTypeDouble), 8);
  // Covers both neighbours of the valid range 1 to 3 and a negative code.
  for (int unknown : {0, 4, -1}) EXPECT_EQ(ElementSize(unknown), 0) << unknown;
}

TEST(RecordLayout, RecordSizes) {
  // 324 is 4 + 2 x 160. In the last row the elements alone just fit an int, and only the 4 header
  // bytes push the size over INT_MAX.
  const struct {
    unsigned char format;
    int size, count, expected;
  } cases[] = {
      {kFrameSync, 2, 160, 324},   {kFrameSync, 4, 25, 104}, {kFrameSync, 8, 3, 28},
      {kFrameSync, 2, 0, 4},       {kNoHeader, 2, 160, 320}, {kWavFile, 2, 160, 320},
      {kNbest, 2, 160, 0},         {kText, 4, 25, 0},        {kPlimsa, 4, 25, 0},
      {kFrameSync, -2, 160, -1},   {kNoHeader, 2, -1, -1},   {kNoHeader, 8, INT_MAX / 4, -1},
      {kFrameSync, 1, INT_MAX, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(RecordSize(c.format, c.size, c.count), c.expected)
        << int(c.format) << " " << c.size << "x" << c.count;
  }
}

// The fixed sizes of the streams between the bridge, its engines and the tools.
TEST(RecordLayout, FrameSyncRecordSizeAgreesWithRecordSize) {
  // Evaluated while compiling, which also proves the function usable for constants.
  static_assert(FrameSyncRecordSize(2, 160) == 324, "a record of 160 samples");
  static_assert(FrameSyncRecordSize(4, 25) == 104, "a record of 25 features");
  // A count of 0 leaves the bare type word, 4 bytes, in both functions.
  for (int count : {0, 1, 160, 1000}) {
    for (int type : {kTypeShort, kTypeFloat, kTypeDouble}) {
      EXPECT_EQ(FrameSyncRecordSize(ElementSize(type), count),
                RecordSize(kFrameSync, ElementSize(type), count));
    }
  }
}

}  // namespace
