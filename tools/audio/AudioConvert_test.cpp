/*
 * Checks the audio conversions on generated signals kept in string streams, so no test touches a
 * file. Literal byte strings pin the record layout, while `records` decodes a stream so that the
 * order of its marks can be compared as text. Truncated and unsupported inputs are made by editing
 * the bytes of a valid stream.
 */
#include "AudioConvert.h"

#include <gtest/gtest.h>

#include <sstream>

#include "FrameSync.h"
#include "RecordLayout.h"
#include "WavFile.h"

namespace {

// Steps of 613 from -30000 give samples of both signs that use both bytes, so a lost sign or a
// swapped byte shows up.
std::vector<short> ramp(std::size_t n) {
  std::vector<short> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<short>(i * 613 - 30000);
  return s;
}

struct Record {
  int32_t type;
  std::vector<short> samples;
};

// Expects a stream of whole records; read_sample_record throws on one that is cut.
std::vector<Record> records(const std::string& bytes, int count, record::ByteOrder order) {
  std::istringstream in(bytes);
  std::vector<Record> out;
  // One record serves as the buffer for each read; push_back stores a copy of it, so later reads
  // leave the collected ones alone.
  Record r{0, std::vector<short>(count)};
  while (read_sample_record(in, count, order, &r.type, r.samples.data())) out.push_back(r);
  return out;
}

// WAV -> records -> WAV gives the same file back, in either byte order and
// for record lengths that do and do not divide the signal.
TEST(AudioConvert, WavFrameSyncWavRoundTrip) {
  for (record::ByteOrder order : {record::kLittle, record::kBig}) {
    for (int count : {160, 80, 1}) {
      WavAudio audio;
      audio.samples = ramp(3 * 160);
      std::stringstream wav;
      write_wav(wav, audio);
      const std::string original = wav.str();
      ASSERT_EQ(original.size(), 44u + 2 * audio.samples.size());

      WavAudio read;
      std::string error;
      ASSERT_TRUE(read_wav(wav, read, &error)) << error;
      std::stringstream fs;
      samples_to_framesync(read.samples, count, order, {}, fs);
      // Marks take as much room as data: a 4-byte type word and `count` 2-byte samples.
      ASSERT_EQ(fs.str().size() % (4 + 2 * count), 0u);

      // The record stream carries no sampling frequency. The files can match only because `back`
      // and `audio` both keep the default one.
      WavAudio back;
      ASSERT_TRUE(framesync_to_samples(fs, count, order, back.samples, &error)) << error;
      std::stringstream again;
      write_wav(again, back);
      EXPECT_EQ(again.str(), original) << "count " << count;
    }
  }
}

TEST(AudioConvert, RecordLayoutAndPadding) {
  std::stringstream big, little;
  const std::vector<short> samples = {0x0102, -2, 3};
  samples_to_framesync(samples, 2, record::kBig, {}, big);
  samples_to_framesync(samples, 2, record::kLittle, {}, little);
  // tof, data, data (last padded with a zero), eof; 8 bytes each.
  const std::string b = big.str(), l = little.str();
  ASSERT_EQ(b.size(), 32u);
  // The type words are 9 for tof, 0 for data and 10 for eof. The sample -2 is stored as ff fe here
  // and as fe ff in the little-endian stream.
  EXPECT_EQ(b.substr(0, 8), std::string("\0\0\0\x09\0\0\0\0", 8));
  EXPECT_EQ(b.substr(8, 8), std::string("\0\0\0\0\x01\x02\xff\xfe", 8));
  EXPECT_EQ(b.substr(16, 8), std::string("\0\0\0\0\0\x03\0\0", 8));
  EXPECT_EQ(b.substr(24, 4), std::string("\0\0\0\x0a", 4));
  EXPECT_EQ(l.substr(8, 8), std::string("\0\0\0\0\x02\x01\xfe\xff", 8));
  EXPECT_EQ(l.substr(24, 4), std::string("\x0a\0\0\0", 4));
}

TEST(AudioConvert, SpeechRangesBecomeStartAndEndMarks) {
  std::vector<SampleRange> speech;
  // Records of 10 samples: 15-25 touches records 1 and 2, 60-61 record 6,
  // 95-200 runs past the end (record 9 is the last).
  ASSERT_TRUE(parse_ranges("15-25,60-61,95-200", &speech));
  std::stringstream fs;
  samples_to_framesync(ramp(100), 10, record::kLittle, speech, fs);
  std::string types;
  for (const Record& r : records(fs.str(), 10, record::kLittle)) {
    types += r.type == record::kRecordData    ? 'd'
             : r.type == record::kRecordStart ? 'S'
             : r.type == record::kRecordEnd   ? 'E'
             : r.type == record::kRecordTof   ? 'T'
                                              : 'F';
  }
  // Record 0 is plain, 1 and 2 are speech, 3 to 5 plain, 6 speech, 7 and 8 plain, 9 speech. The
  // last E comes after the final data record because the signal ends in speech.
  EXPECT_EQ(types, "TdSddEdddSdEddSdEF");
  // In turn: no dash, no second number, end before begin, negative begin, trailing text.
  for (const char* bad : {"5", "5-", "9-3", "-1-4", "1-2x"}) {
    EXPECT_FALSE(parse_ranges(bad, &speech)) << bad;
  }
}

TEST(AudioConvert, TruncatedStreamKeepsTheWholeRecords) {
  std::stringstream fs;
  samples_to_framesync(ramp(320), 160, record::kLittle, {}, fs);
  std::string bytes = fs.str();
  const std::size_t recordSize = record::FrameSyncRecordSize(sizeof(short), 160);
  // With 324-byte records the stream shrinks from 1296 to 872 bytes: 648 for tof and the first
  // data record, and 224 of the second.
  bytes.resize(bytes.size() - recordSize - 100);  // eof gone, second data record cut
  std::istringstream in(bytes);
  std::vector<short> samples;
  std::string error;
  EXPECT_FALSE(framesync_to_samples(in, 160, record::kLittle, samples, &error));
  EXPECT_EQ(samples.size(), 160u);
}

TEST(WavFile, ReadsOnlyMono16BitPcmAndSkipsOtherChunks) {
  WavAudio audio;
  audio.sampling_frequency = 8000;
  audio.samples = ramp(10);
  std::stringstream canonical;
  write_wav(canonical, audio);
  // The fmt chunk ends at byte 36, where the data chunk begins. The chunk put there declares 3
  // bytes but occupies 4, so the reader finds "data" only if it skips the pad byte too.
  const std::string c = canonical.str();

  // A LIST chunk between fmt and data, as some writers add.
  std::string with_list = c.substr(0, 36) + std::string("LIST\x03\0\0\0abc\0", 12) + c.substr(36);
  WavAudio read;
  std::string error;
  std::istringstream in(with_list);
  ASSERT_TRUE(read_wav(in, read, &error)) << error;
  EXPECT_EQ(read.sampling_frequency, 8000);
  EXPECT_EQ(read.samples, audio.samples);

  std::string stereo = c, eight_bit = c, not_wave = c;
  // The fmt body starts at byte 20, so byte 22 holds the channel count and byte 34 the bits per
  // sample; byte 8 starts the WAVE tag. The 30-byte piece stops 10 bytes into the fmt body.
  stereo[22] = 2;
  eight_bit[34] = 8;
  not_wave[8] = 'X';
  for (const std::string& bad : {stereo, eight_bit, not_wave, c.substr(0, 30)}) {
    std::istringstream b(bad);
    EXPECT_FALSE(read_wav(b, read, &error));
  }
}

}  // namespace
