/*
 * Feeds small hand-written records to both builders and compares the decoded values and the exact
 * output bytes. The frame-sync tests cover equal and different byte orders, float payloads, an
 * empty payload and refused sizes. The WAV tests check the image field by field, its sample order,
 * and a round trip through a file.
 */
#include "DataBuilder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

using binary::BIG;
using binary::LITTLE;

// Takes ints because values such as 0xfe in braces would be a narrowing error for a signed char.
ByteArray bytes(std::initializer_list<int> values) {
  ByteArray result;
  for (int v : values) result.push_back(static_cast<char>(v));
  return result;
}

// The first word 09 00 00 00 reads as 9; the samples 34 12 and fe ff read as 0x1234 and 0xfffe,
// which is -2 as a short.
TEST(FrameSyncBuilder, SameOrderKeepsTheRecordAndReadsHeaderAndSamples) {
  const ByteArray record = bytes({0x09, 0, 0, 0, 0x34, 0x12, 0xfe, 0xff});
  FrameSyncBuilder<short> builder;
  EXPECT_EQ(builder.getHeader(), 0);
  ASSERT_TRUE(builder.build(record.data(), record.size(), LITTLE, LITTLE));
  EXPECT_EQ(builder.getHeader(), 9);
  EXPECT_EQ(builder.getData(), (std::vector<short>{0x1234, -2}));
  EXPECT_EQ(builder.getBuildData(), record);
}

// The swap works per value, not over the whole record: the header's four bytes turn round among
// themselves, and so do the sample's two.
TEST(FrameSyncBuilder, DifferentOrderReversesHeaderAndEverySample) {
  const ByteArray record = bytes({0x01, 0, 0, 0, 0x34, 0x12});
  FrameSyncBuilder<short> builder;
  builder.build(record.data(), record.size(), LITTLE, BIG);
  EXPECT_EQ(builder.getBuildData(), bytes({0, 0, 0, 0x01, 0x12, 0x34}));
}

// 0.5 and -2 are exact in binary, so comparing the floats for equality is sound.
TEST(FrameSyncBuilder, FeatureRecordOfFloats) {
  const float features[] = {0.5f, -2.0f};
  ByteArray record = binary::pack<int>(2, LITTLE, LITTLE);
  const ByteArray payload = binary::pack<float>(features, 2, LITTLE, LITTLE);
  record.insert(record.end(), payload.begin(), payload.end());
  FrameSyncBuilder<float> builder;
  builder.build(record.data(), record.size(), LITTLE, LITTLE);
  EXPECT_EQ(builder.getHeader(), 2);
  EXPECT_EQ(builder.getData(), (std::vector<float>{0.5f, -2.0f}));
  EXPECT_EQ(builder.getBuildData(), record);
}

TEST(FrameSyncBuilder, HeaderOnlyRecordHasNoSamples) {
  const ByteArray record = bytes({0x0a, 0, 0, 0});
  FrameSyncBuilder<short> builder;
  builder.build(record.data(), record.size(), LITTLE, LITTLE);
  EXPECT_TRUE(builder.getData().empty());
  EXPECT_EQ(builder.getBuildData().size(), 4u);
}

// Sizes 0 and 3 fail the header check, whose message gives the header's 4 bytes as the type size.
// Size 5 passes it but leaves one payload byte, half a short, and is refused while unpacking.
TEST(FrameSyncBuilder, RejectsRecordsShorterThanTheHeaderOrWithHalfSamples) {
  const ByteArray record = bytes({0, 0, 0, 0, 1});
  FrameSyncBuilder<short> builder;
  for (uint32_t size : {0u, 3u}) {
    try {
      builder.build(record.data(), size, LITTLE, LITTLE);
      ADD_FAILURE() << "size " << size << " accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()),
                "Invalid data size.\n DataType : 4\n ArraySize: " + std::to_string(size) + "\n");
    }
  }
  EXPECT_THROW(builder.build(record.data(), 5, LITTLE, LITTLE), std::invalid_argument);
}

TEST(WAVFileBuilder, HeaderFieldsAndSampleBytes) {
  ByteArray samples(320);
  // Neighbouring bytes differ, so swapped or shifted samples would show in the last comparison.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<char>(i);
  WAVFileBuilder builder;
  ASSERT_TRUE(builder.build(samples.data(), samples.size(), LITTLE, LITTLE));
  const ByteArray& image = builder.getBuildData();
  ASSERT_EQ(image.size(), 364u);

  auto text = [&](size_t offset) {
    return std::string(image.begin() + offset, image.begin() + offset + 4);
  };
  auto u32 = [&](size_t offset) {
    return binary::unpack<uint32_t>(&image[offset], LITTLE, LITTLE);
  };
  auto u16 = [&](size_t offset) {
    return binary::unpack<uint16_t>(&image[offset], LITTLE, LITTLE);
  };
  EXPECT_EQ(text(0), "RIFF");
  // 356 is the 364-byte image less the 8 bytes of the RIFF tag and this size field.
  EXPECT_EQ(u32(4), 356u);
  EXPECT_EQ(text(8), "WAVE");
  EXPECT_EQ(text(12), "fmt ");
  EXPECT_EQ(u32(16), 16u);
  EXPECT_EQ(u16(20), 1u);
  EXPECT_EQ(u16(22), 1u);
  EXPECT_EQ(u32(24), 16000u);
  // Bytes per second: 16000 samples of 2 bytes each.
  EXPECT_EQ(u32(28), 32000u);
  EXPECT_EQ(u16(32), 2u);
  EXPECT_EQ(u16(34), 16u);
  EXPECT_EQ(text(36), "data");
  EXPECT_EQ(u32(40), 320u);
  EXPECT_EQ(ByteArray(image.begin() + 44, image.end()), samples);
}

TEST(WAVFileBuilder, StoresSamplesLeastSignificantByteFirst) {
  const ByteArray big_endian = bytes({0x12, 0x34});
  WAVFileBuilder builder;
  // Both values of `to` must give the same bytes, since the image's order is fixed.
  for (int to : {LITTLE, BIG}) {
    builder.build(big_endian.data(), big_endian.size(), BIG, to);
    EXPECT_EQ(ByteArray(builder.getBuildData().begin() + 44, builder.getBuildData().end()),
              bytes({0x34, 0x12}));
  }
  // No samples leave the header alone. One byte is half a sample, and 7 is no byte order, so it is
  // refused although `to` does not affect the samples.
  builder.build(big_endian.data(), 0, LITTLE, LITTLE);
  EXPECT_EQ(builder.getBuildData(), builder.createHeader(0));
  EXPECT_THROW(builder.build(big_endian.data(), 1, LITTLE, LITTLE), std::invalid_argument);
  EXPECT_THROW(builder.build(big_endian.data(), 2, LITTLE, 7), std::invalid_argument);
}

// The file is read back in binary and must equal the image byte for byte. Opening a path in a
// missing directory fails, because an output stream creates files but not directories.
TEST(WAVFileBuilder, SaveWritesTheImageAndReportsUnopenableFiles) {
  const ByteArray samples = bytes({1, 0, 2, 0});
  WAVFileBuilder builder;
  builder.build(samples.data(), samples.size(), LITTLE, LITTLE);

  const std::string path = ::testing::TempDir() + "brevan_wav_builder_test.wav";
  builder.save(path);
  std::ifstream file(path, std::ios::binary);
  const ByteArray saved((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(saved, builder.getBuildData());
  std::remove(path.c_str());

  try {
    builder.save(::testing::TempDir() + "no_such_directory_here/out.wav");
    ADD_FAILURE() << "save into a missing directory succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "File Open Error.");
  }
}

}  // namespace
