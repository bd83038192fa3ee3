/*
 * Checks a frame counter through its printed totals, feeding it zero-padded frames that differ
 * only in the header word.
 */
#include "FrameCounter.h"

#include <gtest/gtest.h>

#include "BinaryUtil.h"
#include "common.h"

namespace {

ReceiveData frame(int header) {
  ReceiveData record = binary::pack<int32_t>(header, binary::LITTLE, binary::LITTLE);
  record.resize(framesync::MMSE_FRAME_SIZE, 0);
  return record;
}

}  // namespace

TEST(FrameCounter, CountsByHeaderAndOtherCodesAsUnknown) {
  FrameCounter counter;
  EXPECT_EQ(counter.str(), "data:0 start:0 end:0 tof:0 eof:0 unknown:0");
  // 3, 8, 11 and -1 match no named total, hence unknown:4.
  for (int header : {0, 0, 0, 1, 2, 2, 9, 10, 3, 8, 11, -1}) {
    counter.count(frame(header));
  }
  EXPECT_EQ(counter.str(), "data:3 start:1 end:2 tof:1 eof:1 unknown:4");
}

TEST(FrameCounter, ResetKeepsUnknown) {
  FrameCounter counter;
  // Only 5 is unlisted, so its count of 1 must outlive the reset.
  for (int header : {0, 1, 2, 9, 10, 5}) {
    counter.count(frame(header));
  }
  counter.reset();
  EXPECT_EQ(counter.str(), "data:0 start:0 end:0 tof:0 eof:0 unknown:1");
}
