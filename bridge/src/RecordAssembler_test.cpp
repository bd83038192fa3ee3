/*
 * Feeds byte streams to the assembler the way a reader of a pipe would: copy into space(), report
 * the bytes with add(), then take records with next() until it returns null. The tests cover
 * records split at any point, several records lying in the buffer at once, and dropping a partial
 * one.
 */
#include "RecordAssembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<char>;

// Three 5-byte records as one stream, fed in pieces of every size to
// assemblers that take one or several records a read: the records come out
// whole and in order, and the trailing part stays behind.
TEST(RecordAssembler, PutsRecordsTogetherFromPiecesOfAnySize) {
  const Bytes stream = {1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 4, 4};
  for (std::size_t batch : {1, 2, 4}) {
    for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
      SCOPED_TRACE(testing::Message() << "batch " << batch << " piece " << piece);
      RecordAssembler assembler(5, batch);
      std::vector<Bytes> records;
      std::size_t at = 0;
      while (at < stream.size()) {
        // Holds because the loop below ran next() down to null, which moves a leftover part to the
        // front.
        ASSERT_GT(assembler.room(), 0u);
        // With a batch of 1 the room is the tighter limit: a piece of 17 is cut to 5 bytes.
        const std::size_t count = std::min({piece, assembler.room(), stream.size() - at});
        std::memcpy(assembler.space(), stream.data() + at, count);
        at += count;
        assembler.add(count);
        while (const char* record = assembler.next()) records.emplace_back(record, record + 5);
      }
      ASSERT_EQ(records.size(), 3u);
      for (std::size_t r = 0; r < 3; ++r) {
        EXPECT_EQ(records[r], Bytes(5, static_cast<char>(r + 1)));
      }
      // The two trailing bytes are not a whole record: 2 / 5 is 0.
      EXPECT_EQ(assembler.wholeCount(), 0u);
    }
  }
}

// Seven bytes make two records of three and one byte over; looking at them with whole() takes
// nothing.
TEST(RecordAssembler, WholeRecordsLieOneAfterTheOther) {
  RecordAssembler assembler(3, 4);
  const char bytes[] = {1, 1, 1, 2, 2, 2, 3};
  std::memcpy(assembler.space(), bytes, sizeof(bytes));
  assembler.add(sizeof(bytes));
  ASSERT_EQ(assembler.wholeCount(), 2u);
  EXPECT_EQ(Bytes(assembler.whole(), assembler.whole() + 6), Bytes(bytes, bytes + 6));
}

// Seven bytes are one whole record and part of a second, and both must go; otherwise the record
// read afterwards would hold sevens.
TEST(RecordAssembler, ClearDropsWhatWasNotTaken) {
  RecordAssembler assembler(4, 2);
  std::memset(assembler.space(), 7, 7);
  assembler.add(7);
  assembler.clear();
  EXPECT_EQ(assembler.room(), 8u);
  EXPECT_EQ(assembler.next(), nullptr);
  std::memset(assembler.space(), 8, 4);
  assembler.add(4);
  const char* record = assembler.next();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(Bytes(record, record + 4), Bytes(4, 8));
}

}  // namespace
