/*
 * Builds small record streams in memory and checks which data records come back and with which
 * values. Each record's vector counts up from a base number, so a kept frame shows both which
 * record it came from and which components were taken. The same eight-record stream serves
 * selection by marks, selection by sample ranges and, cut short, the error case.
 */
#include "RecordFeatures.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace {

// Source kind pow+cep with 2 cepstra: vectors [pow, c1, c2].
const int kCeplen = 2;

// Writes 16 bytes: the 4-byte type code, then base, base + 1 and base + 2 as floats. Marks carry a
// vector too, since all records of a stream have one size.
void put_record(std::string& s, int32_t type, float base, record::ByteOrder order) {
  unsigned char bytes[4 + 3 * 4];
  record::WriteTypeWord(type, order, bytes);
  for (int i = 0; i < 3; ++i) record::Store<float>(base + i, order, bytes + 4 + 4 * i);
  s.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// tof, data 10 (outside), start, data 20, data 30, end, data 40, eof.
std::string stream(record::ByteOrder order) {
  std::string s;
  put_record(s, record::kRecordTof, 0, order);
  put_record(s, record::kRecordData, 10, order);
  put_record(s, record::kRecordStart, 0, order);
  put_record(s, record::kRecordData, 20, order);
  put_record(s, record::kRecordData, 30, order);
  put_record(s, record::kRecordEnd, 0, order);
  put_record(s, record::kRecordData, 40, order);
  put_record(s, record::kRecordEof, 0, order);
  return s;
}

TEST(RecordFeatures, SelectsByMarksAndReducesToTheTargetKind) {
  struct Case {
    FrameSelection selection;
    std::vector<float> bases;
  } cases[] = {
      {FrameSelection::All, {10, 20, 30, 40}},
      {FrameSelection::Speech, {20, 30}},
      {FrameSelection::NonSpeech, {10, 40}},
  };
  // Type codes and floats both depend on the byte order, so each selection runs in both.
  for (record::ByteOrder order : {record::kLittle, record::kBig}) {
    for (const Case& c : cases) {
      RecordFeatures features(KIND(kCeplen, "pow+cep"), KIND(kCeplen, "cep"), order, c.selection);
      ASSERT_EQ(features.record_size(), 16);
      FrameSet frames(features.dim());
      std::istringstream in(stream(order));
      std::string error;
      ASSERT_TRUE(features.read(in, frames, &error)) << error;
      ASSERT_EQ(frames.size(), c.bases.size());
      for (std::size_t n = 0; n < frames.size(); ++n) {
        // cep is values 1 and 2 of [pow, c1, c2].
        EXPECT_EQ(frames.row(n)[0], c.bases[n] + 1);
        EXPECT_EQ(frames.row(n)[1], c.bases[n] + 2);
      }
    }
  }
}

// Known speech positions override the marks: data records 10, 20, 30, 40
// are frames 0..3 of 160 samples; the ranges touch frames 1, 2 and 3, while
// the stream's marks enclose only frames 1 and 2.
TEST(RecordFeatures, SelectsByKnownSpeechRanges) {
  // Frame 1 is [160, 320) and frame 2 is [320, 480), so the first range touches both but ends just
  // where frame 3 starts. The second holds only sample 639, the last of frame 3, and one shared
  // sample is enough.
  const std::vector<SampleRange> speech = {{300, 480}, {639, 640}};
  struct Case {
    FrameSelection selection;
    std::vector<float> bases;
  } cases[] = {
      {FrameSelection::Speech, {20, 30, 40}},
      {FrameSelection::NonSpeech, {10}},
  };
  for (const Case& c : cases) {
    RecordFeatures features(KIND(kCeplen, "pow+cep"), KIND(kCeplen, "pow"), record::kBig,
                            c.selection);
    FrameSet frames(1);
    std::istringstream in(stream(record::kBig));
    std::string error;
    ASSERT_TRUE(features.read(in, speech, 160, frames, &error)) << error;
    ASSERT_EQ(frames.size(), c.bases.size());
    for (std::size_t n = 0; n < frames.size(); ++n) EXPECT_EQ(frames.row(n)[0], c.bases[n]);
  }
}

TEST(RecordFeatures, ReportsAStreamThatEndsInsideARecord) {
  std::string s = stream(record::kLittle);
  // The stream has 8 * 16 = 128 bytes and keeps 107: six whole records, three of them data, and 11
  // bytes of the seventh.
  s.resize(s.size() - 16 - 5);  // eof gone, last data record cut
  RecordFeatures features(KIND(kCeplen, "pow+cep"), KIND(kCeplen, "pow"), record::kLittle,
                          FrameSelection::All);
  FrameSet frames(1);
  std::istringstream in(s);
  std::string error;
  EXPECT_FALSE(features.read(in, frames, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(frames.size(), 3u);  // the complete records before the cut
}

// The source has cep but no dcep, so a target that is only partly covered must be refused as well.
TEST(RecordFeatures, RejectsATargetKindTheSourceLacks) {
  EXPECT_THROW(RecordFeatures(KIND(kCeplen, "pow+cep"), KIND(kCeplen, "cep+dcep"), record::kLittle,
                              FrameSelection::All),
               std::invalid_argument);
}

}  // namespace
