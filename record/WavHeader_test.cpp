/*
 * Reads the header back with byte shifts of its own rather than with Load, so the checks do not
 * depend on the code that wrote it.
 */
#include "WavHeader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using record::WavHeader;

std::string Text(const std::array<unsigned char, 44>& h, int at) {
  return std::string(h.begin() + at, h.begin() + at + 4);
}
// Each byte is widened to 32 unsigned bits before its shift, since a top byte of 0x80 or more
// would not fit a signed int.
uint32_t Word(const std::array<unsigned char, 44>& h, int at) {
  return uint32_t{h[at]} | uint32_t{h[at + 1]} << 8 | uint32_t{h[at + 2]} << 16 |
         uint32_t{h[at + 3]} << 24;
}
uint32_t Half(const std::array<unsigned char, 44>& h, int at) {
  return uint32_t{h[at]} | uint32_t{h[at + 1]} << 8;
}

// Every field at its offset, least significant byte first.
TEST(WavHeader, CanonicalFieldsAtTheirOffsets) {
  // The rate is left out, so this also checks the default of 16000, which at 2 bytes per sample
  // gives 32000 bytes per second.
  const auto h = WavHeader(320);
  EXPECT_EQ(Text(h, 0), "RIFF");
  EXPECT_EQ(Word(h, 4), 356u);
  EXPECT_EQ(Text(h, 8), "WAVE");
  EXPECT_EQ(Text(h, 12), "fmt ");
  EXPECT_EQ(Word(h, 16), 16u);
  EXPECT_EQ(Half(h, 20), 1u);  // linear PCM
  EXPECT_EQ(Half(h, 22), 1u);  // mono
  EXPECT_EQ(Word(h, 24), 16000u);
  EXPECT_EQ(Word(h, 28), 32000u);
  EXPECT_EQ(Half(h, 32), 2u);
  EXPECT_EQ(Half(h, 34), 16u);
  EXPECT_EQ(Text(h, 36), "data");
  EXPECT_EQ(Word(h, 40), 320u);
}

TEST(WavHeader, SizesAndRate) {
  // In the third row 0xFFFFFFF0 + 36 is 0x100000014, of which 32 bits keep 0x14, while the data
  // size itself stays unwrapped.
  const struct {
    uint32_t bytes, rate, riff, perSecond;
  } cases[] = {
      {0, 16000, 36, 32000},
      {32000, 8000, 32036, 16000},
      {0xFFFFFFF0u, 16000, 0x14, 32000},  // the RIFF size wraps as the 32-bit field does
      {2, 44100, 38, 88200},
  };
  for (const auto& c : cases) {
    const auto h = WavHeader(c.bytes, c.rate);
    EXPECT_EQ(Word(h, 4), c.riff) << c.bytes;
    EXPECT_EQ(Word(h, 24), c.rate);
    EXPECT_EQ(Word(h, 28), c.perSecond);
    EXPECT_EQ(Word(h, 40), c.bytes);
  }
}

}  // namespace
