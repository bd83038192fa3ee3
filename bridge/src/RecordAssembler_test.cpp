#include "RecordAssembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Three 5-byte records as one stream, fed in pieces of every size: the
// records come out whole and in order, and the trailing part stays behind.
TEST(RecordAssembler, PutsRecordsTogetherFromPiecesOfAnySize) {
  const ByteArray stream = {1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 4, 4};
  for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
    SCOPED_TRACE(piece);
    RecordAssembler assembler(5);
    std::vector<ByteArray> records;
    std::size_t at = 0;
    while (at < stream.size()) {
      const std::size_t count = std::min({piece, assembler.missing(), stream.size() - at});
      std::memcpy(assembler.space(), stream.data() + at, count);
      at += count;
      if (assembler.add(count)) records.push_back(assembler.record());
    }
    ASSERT_EQ(records.size(), 3u);
    for (std::size_t r = 0; r < 3; ++r) {
      EXPECT_EQ(records[r], ByteArray(5, static_cast<char>(r + 1)));
    }
    EXPECT_EQ(assembler.missing(), 3u);
  }
}

TEST(RecordAssembler, ClearDropsThePart) {
  RecordAssembler assembler(4);
  std::memset(assembler.space(), 7, 3);
  EXPECT_FALSE(assembler.add(3));
  assembler.clear();
  EXPECT_EQ(assembler.missing(), 4u);
  std::memset(assembler.space(), 8, 4);
  ASSERT_TRUE(assembler.add(4));
  EXPECT_EQ(assembler.record(), ByteArray(4, 8));
}

}  // namespace
