#include "RecordType.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using namespace record;

TEST(RecordType, FiveKnownCodes) {
  for (int32_t code = -2; code <= 12; ++code) {
    const bool known = code == 0 || code == 1 || code == 2 || code == 9 || code == 10;
    EXPECT_EQ(IsRecordType(code), known) << code;
  }
  EXPECT_FALSE(IsRecordType(INT32_MIN));
  EXPECT_FALSE(IsRecordType(16777216));  // a tof read in the wrong order is not 9
}

TEST(RecordType, TypeWordInBothOrders) {
  using Bytes = std::vector<unsigned char>;
  const struct {
    int32_t type;
    ByteOrder order;
    Bytes word;
  } cases[] = {
      {kRecordTof, kLittle, {9, 0, 0, 0}},  {kRecordTof, kBig, {0, 0, 0, 9}},
      {kRecordEof, kLittle, {10, 0, 0, 0}}, {kRecordStart, kBig, {0, 0, 0, 1}},
      {-1, kBig, {0xFF, 0xFF, 0xFF, 0xFF}}, {0x01020304, kBig, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    // A record longer than its type word: the rest is neither read nor written.
    Bytes record(8, 0xAA);
    WriteTypeWord(c.type, c.order, record.data());
    EXPECT_EQ(Bytes(record.begin(), record.begin() + 4), c.word) << c.type;
    EXPECT_EQ(Bytes(record.begin() + 4, record.end()), Bytes(4, 0xAA));
    EXPECT_EQ(ReadTypeWord(record.data(), c.order), c.type);
  }
}

}  // namespace
