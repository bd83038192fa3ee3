/*
 * Drives a queue of three-value rows with numbered rows, checking contents and order while each
 * round leaves one more row behind than the last.
 */
#include "block_queue.h"

#include <gtest/gtest.h>

namespace {

// Interleaved pushes and pops wrap the ring; growth must keep the order.
TEST(BlockQueueTest, KeepsOrderAcrossWrapAndGrowth) {
  BlockQueue<int> queue(3, 2);
  int next_in = 0, next_out = 0;
  auto push = [&] {
    int* row = queue.push_back();
    for (int c = 0; c < 3; ++c) row[c] = next_in * 10 + c;
    ++next_in;
  };
  auto pop = [&] {
    for (int c = 0; c < 3; ++c) ASSERT_EQ(queue.front()[c], next_out * 10 + c);
    queue.pop_front();
    ++next_out;
  };
  // Round 1 already grows the ring from 2 to 4 rows with the head at 1, so growth has to unwrap
  // it.
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < round + 2; ++i) push();
    for (int i = 0; i < queue.size(); ++i) EXPECT_EQ(queue[i][0], (next_out + i) * 10);
    for (int i = 0; i < round + 1; ++i) pop();
  }
  EXPECT_EQ(queue.size(), next_in - next_out);
  queue.clear();
  EXPECT_TRUE(queue.empty());
  push();
  EXPECT_EQ(queue.front()[0], (next_in - 1) * 10);
}

}  // namespace
