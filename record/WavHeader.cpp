/*
 * Fills a fixed 44-byte array field by field at constant offsets, storing numbers through Store so
 * that the result is the same on hosts of either byte order.
 */
#include "WavHeader.h"

#include <cstring>

#include "ByteOrder.h"

namespace record {

namespace {

constexpr uint16_t kPcm = 1;
constexpr uint16_t kMono = 1;
constexpr uint16_t kBytesPerSample = 2;

}  // namespace

std::array<unsigned char, kWavHeaderSize> WavHeader(uint32_t sampleBytes,
                                                    uint32_t samplingFrequency) {
  std::array<unsigned char, kWavHeaderSize> header{};
  unsigned char* at = header.data();
  std::memcpy(at, "RIFF", 4);
  // The RIFF size leaves out the first 8 bytes of the file, hence 44 - 8 = 36 more than the
  // samples: 320 gives 356.
  Store<uint32_t>(sampleBytes + 36, kLittle, at + 4);
  std::memcpy(at + 8, "WAVE", 4);
  std::memcpy(at + 12, "fmt ", 4);
  Store<uint32_t>(16, kLittle, at + 16);
  Store<uint16_t>(kPcm, kLittle, at + 20);
  Store<uint16_t>(kMono, kLittle, at + 22);
  Store<uint32_t>(samplingFrequency, kLittle, at + 24);
  Store<uint32_t>(samplingFrequency * kBytesPerSample * kMono, kLittle, at + 28);
  // The explicit uint16_t matters: the product is an int, and a deduced type would write 4 bytes
  // over the next field.
  Store<uint16_t>(kBytesPerSample * kMono, kLittle, at + 32);
  Store<uint16_t>(8 * kBytesPerSample, kLittle, at + 34);
  std::memcpy(at + 36, "data", 4);
  Store<uint32_t>(sampleBytes, kLittle, at + 40);
  return header;
}

}  // namespace record
