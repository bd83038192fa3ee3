/*
 * Checks that queued frames survive reuse of the source record and growth of the ring, and that
 * records of the wrong length are fitted to the frame size.
 */
#include "OutputFrameQueue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(OutputFrameQueueTest, KeepsEachFrameAfterTheSourceRecordIsReused) {
  OutputFrameQueue queue(2 * sizeof(short));
  short record[2];
  // More entries than the first ring holds, interleaved with marks and pops,
  // so the ring both wraps and grows.
  int next = 0;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 5; ++i, ++next) {
      record[0] = static_cast<short>(next);
      record[1] = static_cast<short>(-next);
      queue.Push(1, record, sizeof record);
    }
    queue.Push(4, nullptr, 0);
    // The pops leave head_ at 3 in a ring of 8. Round two then brings the count to 9, so the ring
    // wraps and must be unrolled as it grows.
    if (round == 0) {
      for (int i = 0; i < 3; ++i) queue.Pop();
    }
  }
  // Three rounds of five frames and one mark make 18, less the 3 popped.
  ASSERT_EQ(queue.Size(), 15u);

  std::vector<int> firstSamples;
  int marks = 0;
  for (const OutputFrameQueue::Entry* e = queue.Front(); e != nullptr; e = queue.Front()) {
    if (e->hasFrame) {
      short frame[2];
      ASSERT_EQ(e->frame.size(), sizeof frame);
      std::memcpy(frame, e->frame.data(), sizeof frame);
      // Both samples must come from the same push.
      EXPECT_EQ(frame[1], -frame[0]);
      firstSamples.push_back(frame[0]);
    } else {
      EXPECT_EQ(e->type, 4);
      ++marks;
    }
    queue.Pop();
  }
  // Frames 0 to 2 were popped in the first round.
  EXPECT_EQ(firstSamples, (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  EXPECT_EQ(marks, 3);
  EXPECT_TRUE(queue.Empty());
}

TEST(OutputFrameQueueTest, ShortRecordIsZeroFilledAndLongOneCut) {
  OutputFrameQueue queue(4);
  const unsigned char shortRecord[2] = {7, 8};
  const unsigned char longRecord[6] = {1, 2, 3, 4, 5, 6};
  queue.Push(1, shortRecord, sizeof shortRecord);
  queue.Push(1, longRecord, sizeof longRecord);
  EXPECT_EQ(queue.Front()->frame, (std::vector<unsigned char>{7, 8, 0, 0}));
  queue.Pop();
  EXPECT_EQ(queue.Front()->frame, (std::vector<unsigned char>{1, 2, 3, 4}));
}

}  // namespace
