/*
 * Checks loading, storing and reversal against byte images written out by hand, so that an error
 * shared by Load and Store cannot hide in a round trip. The record tests build big-endian records,
 * reverse them in place and copy the values out with memcpy, which needs no alignment of the char
 * buffer. Their expected values hold on a little-endian host, where reversed big-endian bytes are
 * in host order.
 */
#include "ByteOrder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "RecordLayout.h"

namespace {

using namespace record;

using Bytes = std::vector<unsigned char>;

// The vector is exactly sizeof(T) long, so comparing it with an image also checks the width of the
// stored value.
template <typename T>
Bytes Stored(T value, ByteOrder order) {
  Bytes bytes(sizeof(T));
  Store(value, order, bytes.data());
  return bytes;
}

// Known byte images of values in both orders, read back and written again.
TEST(ByteOrder, LoadAndStoreKnownImages) {
  EXPECT_EQ(Load<int32_t>(Bytes{0x09, 0, 0, 0}.data(), kLittle), 9);
  EXPECT_EQ(Load<int32_t>(Bytes{0, 0, 0, 0x09}.data(), kBig), 9);
  // The byte 1 comes first and is the most significant: 1 x 2^24 = 16777216, the value a
  // little-endian 1 takes when read in the wrong order.
  EXPECT_EQ(Load<int32_t>(Bytes{0x01, 0, 0, 0}.data(), kBig), 16777216);
  EXPECT_EQ(Load<int32_t>(Bytes{0xFF, 0xFF, 0xFF, 0xFE}.data(), kBig), -2);
  EXPECT_EQ(Load<int16_t>(Bytes{0xFE, 0xFF}.data(), kLittle), -2);
  EXPECT_EQ(Load<uint16_t>(Bytes{0x12, 0x34}.data(), kBig), 0x1234);
  // 0x3F800000 has sign 0, exponent field 127 and fraction 0, hence 1.0.
  EXPECT_EQ(Load<float>(Bytes{0x3F, 0x80, 0, 0}.data(), kBig), 1.0f);
  EXPECT_EQ(Load<double>(Bytes{0, 0, 0, 0, 0, 0, 0xF8, 0x3F}.data(), kLittle), 1.5);

  EXPECT_EQ(Stored<int32_t>(10, kLittle), (Bytes{0x0A, 0, 0, 0}));
  EXPECT_EQ(Stored<int32_t>(10, kBig), (Bytes{0, 0, 0, 0x0A}));
  EXPECT_EQ(Stored<int16_t>(-2, kBig), (Bytes{0xFF, 0xFE}));
  EXPECT_EQ(Stored<uint32_t>(0x01020304, kLittle), (Bytes{4, 3, 2, 1}));
  // -2.5 is -1.25 x 2^1: sign 1, exponent field 128 and fraction 0.25 give 0xC0200000.
  EXPECT_EQ(Stored<float>(-2.5f, kBig), (Bytes{0xC0, 0x20, 0, 0}));
  EXPECT_EQ(Stored<double>(1.5, kBig), (Bytes{0x3F, 0xF8, 0, 0, 0, 0, 0, 0}));
}

// Covers the empty span, a single byte, and an odd length, whose middle byte stays in place.
TEST(ByteOrder, ReverseBytesTurnsAnySpanAround) {
  const struct {
    Bytes in, out;
  } cases[] = {{{}, {}},
               {{1}, {1}},
               {{1, 2}, {2, 1}},
               {{1, 2, 3}, {3, 2, 1}},
               {{1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}}};
  // Each case is copied because the reversal overwrites its input.
  for (auto c : cases) {
    ReverseBytes(c.in.data(), c.in.size());
    EXPECT_EQ(c.in, c.out);
  }
}

// The first byte of a 16-bit 1 in memory shows the real order, so the expected value follows the
// machine that runs the test.
TEST(ByteOrder, HostIsLittleEndian) {
  const uint16_t one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  EXPECT_EQ(HostByteOrder(), first == 1 ? kLittle : kBig);
}

// Records written most significant byte first read back as host values after the reversal.
TEST(ByteOrder, ReverseByteOrderTurnsBigEndianRecordsIntoHostValues) {
  // Header 9 (tof), then the element in big-endian bytes.
  const unsigned char header[] = {0x00, 0x00, 0x00, 0x09};
  {
    // Two 16-bit samples: FF FE becomes FE FF in memory, which is -2, and 01 02 becomes 02 01,
    // which is 0x0102. The type word is reversed as one 4-byte unit whatever the element size.
    std::vector<char> record(header, header + 4);
    for (unsigned char b : {0xFF, 0xFE, 0x01, 0x02}) record.push_back(static_cast<char>(b));
    ReverseByteOrder(kFrameSync, 2, static_cast<int>(record.size()), record.data());
    int32_t code;
    int16_t samples[2];
    std::memcpy(&code, record.data(), 4);
    std::memcpy(samples, record.data() + 4, 4);
    EXPECT_EQ(code, 9);
    EXPECT_EQ(samples[0], -2);
    EXPECT_EQ(samples[1], 0x0102);
  }
  {
    std::vector<char> record(header, header + 4);
    for (unsigned char b : {0x3F, 0x80, 0x00, 0x00, 0xC0, 0x20, 0x00, 0x00}) {
      record.push_back(static_cast<char>(b));
    }
    ReverseByteOrder(kFrameSync, 4, static_cast<int>(record.size()), record.data());
    float features[2];
    std::memcpy(features, record.data() + 4, 8);
    EXPECT_EQ(features[0], 1.0f);
    EXPECT_EQ(features[1], -2.5f);
  }
  {
    // Without a header the double starts at byte 0, so all eight bytes turn around as one element.
    std::vector<char> record;
    for (unsigned char b : {0x3F, 0xF8, 0, 0, 0, 0, 0, 0}) record.push_back(static_cast<char>(b));
    ReverseByteOrder(kNoHeader, 8, 8, record.data());
    double value;
    std::memcpy(&value, record.data(), 8);
    EXPECT_EQ(value, 1.5);
  }
}

// Positions after the reversal, for bytes numbered 0 to 11.
TEST(ByteOrder, ReverseByteOrderMovesBytesWithinTheirElement) {
  // Each expected list names the original position of the byte now standing there. With a header
  // and size 8, bytes 0 to 3 turn around alone and 4 to 11 become 11 to 4.
  const struct {
    unsigned char format;
    int elementSize;
    std::vector<int> expected;
  } cases[] = {
      {kFrameSync, 2, {3, 2, 1, 0, 5, 4, 7, 6, 9, 8, 11, 10}},
      {kFrameSync, 4, {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8}},
      {kFrameSync, 8, {3, 2, 1, 0, 11, 10, 9, 8, 7, 6, 5, 4}},
      {kNoHeader, 2, {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10}},
      {kWavFile, 4, {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8}},
      {kNoHeader, 8, {7, 6, 5, 4, 3, 2, 1, 0, 8, 9, 10, 11}},   // partial last element kept
      {kFrameSync, 3, {3, 2, 1, 0, 4, 5, 6, 7, 8, 9, 10, 11}},  // header only
      {kNoHeader, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {kText, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
  };
  for (const auto& c : cases) {
    char record[12];
    for (int i = 0; i < 12; ++i) record[i] = static_cast<char>(i);
    ReverseByteOrder(c.format, c.elementSize, 12, record);
    EXPECT_EQ(std::vector<int>(record, record + 12), c.expected)
        << int(c.format) << " size " << c.elementSize;
    // A second reversal must bring back 0 to 11, also where a partial element or a whole format
    // was left alone.
    ReverseByteOrder(c.format, c.elementSize, 12, record);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(record[i], i);
  }
}

// Three bytes cannot hold the 4-byte type word, so nothing may move, not even the part that is
// present.
TEST(ByteOrder, ReverseByteOrderStaysInsideShortRecords) {
  char record[3] = {1, 2, 3};
  ReverseByteOrder(kFrameSync, 2, 3, record);
  EXPECT_EQ(std::vector<char>(record, record + 3), (std::vector<char>{1, 2, 3}));
}

}  // namespace
