/*
 * Checks the cutting and sorting of the bridge's output on bytes, records and lines built in
 * memory, so no bridge process and no running ROS node is needed. One helper makes records as raw
 * bytes for the splitter, the other makes them already parsed, so the utterance tests do not
 * depend on the splitter. The objects under test keep state between calls: within a test the order
 * of the calls is part of the case, and a fresh object marks a fresh stream.
 */
#include "BridgeStreams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brevan_ros {
namespace {

// One record as the bridge writes it: little-endian header word and samples.
std::string recordBytes(int32_t kind, int16_t first_sample = 0) {
  std::string bytes;
  // Shifting the unsigned copy keeps the byte extraction well defined for a negative kind too.
  const uint32_t header = static_cast<uint32_t>(kind);
  for (int shift = 0; shift < 32; shift += 8) {
    bytes.push_back(static_cast<char>((header >> shift) & 0xff));
  }
  for (size_t i = 0; i < kSamplesPerRecord; ++i) {
    // The samples rise by one from the first, so a lost or shifted byte shows at the record's
    // ends. Held unsigned, -300 is 0xFED4 and goes out as D4, then FE.
    const uint16_t sample = static_cast<uint16_t>(first_sample + static_cast<int16_t>(i));
    bytes.push_back(static_cast<char>(sample & 0xff));
    bytes.push_back(static_cast<char>(sample >> 8));
  }
  return bytes;
}

// The parsed counterpart of recordBytes. Marks and tof records carry 160 samples as well, so a
// cutter that joined them by mistake would give a wrong utterance size.
Record record(int32_t kind, int16_t first_sample = 0) {
  Record r;
  r.kind = kind;
  for (size_t i = 0; i < kSamplesPerRecord; ++i) {
    r.samples.push_back(static_cast<int16_t>(first_sample + static_cast<int16_t>(i)));
  }
  return r;
}

TEST(RecordSplitter, RecordsCutAnywhereComeOutWholeAndInOrder) {
  const std::string stream = recordBytes(kStart) + recordBytes(kData, -300) +
                             recordBytes(kData, 32000) + recordBytes(kEnd);
  // The stream is 4 * 324 = 1296 bytes. The sizes cover a header split over several reads (1),
  // cuts that drift through the records (7), one byte less than, exactly and one byte more than a
  // record, and several records in one read (1000).
  for (size_t piece : {1, 7, 323, 324, 325, 1000}) {
    RecordSplitter splitter;
    std::vector<Record> out;
    for (size_t offset = 0; offset < stream.size(); offset += piece) {
      // The last piece is what remains: with pieces of 1000 bytes the second one has 296.
      const size_t size = std::min(piece, stream.size() - offset);
      splitter.feed(stream.data() + offset, size, out);
    }
    // An assertion that ends the test, because the lines below index out[0] to out[3].
    ASSERT_EQ(out.size(), 4u) << "pieces of " << piece;
    EXPECT_EQ(out[0].kind, kStart);
    EXPECT_EQ(out[1].kind, kData);
    EXPECT_EQ(out[1].samples.front(), -300);
    EXPECT_EQ(out[1].samples.back(), -300 + 159);
    EXPECT_EQ(out[2].samples.back(), static_cast<int16_t>(32000 + 159));  // wraps like int16
    EXPECT_EQ(out[3].kind, kEnd);
    EXPECT_EQ(splitter.pendingBytes(), 0u);
  }
  RecordSplitter splitter;
  std::vector<Record> out;
  // 400 bytes hold one record of 324, and the other 76 must wait for the next read.
  splitter.feed(stream.data(), 400, out);
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(splitter.pendingBytes(), 400 - kRecordSize);
}

TEST(UtteranceCutter, SamplesBetweenStartAndEndMarks) {
  UtteranceCutter cutter;
  // Before a start mark, data, tof, eof and a stray end make no utterance.
  for (int32_t kind : {kTof, kData, kEnd, kEof}) {
    EXPECT_EQ(cutter.take(record(kind)), UtteranceCutter::Step::kNone);
  }
  EXPECT_EQ(cutter.take(record(kStart)), UtteranceCutter::Step::kStarted);
  EXPECT_EQ(cutter.take(record(kData, 10)), UtteranceCutter::Step::kNone);
  // A tof record inside an open utterance neither ends it nor adds its samples: the total below is
  // 320, not 480.
  EXPECT_EQ(cutter.take(record(kTof)), UtteranceCutter::Step::kNone);
  EXPECT_EQ(cutter.take(record(kData, 500)), UtteranceCutter::Step::kNone);
  ASSERT_EQ(cutter.take(record(kEnd)), UtteranceCutter::Step::kFinished);
  // Moved out as a caller may do; the next utterance must come out right whatever state this
  // leaves the vector in.
  std::vector<int16_t> samples = std::move(cutter.finished());
  ASSERT_EQ(samples.size(), 2 * kSamplesPerRecord);
  EXPECT_EQ(samples[0], 10);
  // Index 160 is the first sample of the second data record, so the two were joined in order with
  // no gap.
  EXPECT_EQ(samples[kSamplesPerRecord], 500);
  EXPECT_FALSE(cutter.isOpen());

  // A second utterance does not carry samples of the first.
  cutter.take(record(kStart));
  cutter.take(record(kData, 7));
  ASSERT_EQ(cutter.take(record(kEnd)), UtteranceCutter::Step::kFinished);
  EXPECT_EQ(cutter.finished().size(), kSamplesPerRecord);
  EXPECT_EQ(cutter.finished()[0], 7);
}

TEST(UtteranceCutter, StartWithoutEndAndAbandonDropTheOpenUtterance) {
  UtteranceCutter cutter;
  // With nothing open there is nothing to drop, and the result says so.
  EXPECT_FALSE(cutter.abandon());
  cutter.take(record(kStart));
  cutter.take(record(kData));
  cutter.take(record(kData));
  // The second start mark drops the 2 * 160 samples and opens a new utterance at once, so the data
  // after it needs no further start mark.
  EXPECT_EQ(cutter.take(record(kStart)), UtteranceCutter::Step::kRestarted);
  EXPECT_EQ(cutter.droppedSamples(), 2 * kSamplesPerRecord);
  cutter.take(record(kData, 3));
  ASSERT_EQ(cutter.take(record(kEnd)), UtteranceCutter::Step::kFinished);
  EXPECT_EQ(cutter.finished().size(), kSamplesPerRecord);

  cutter.take(record(kStart));
  cutter.take(record(kData));
  EXPECT_TRUE(cutter.abandon());
  // The count is that of the latest drop, 160, not a sum with the 320 dropped before.
  EXPECT_EQ(cutter.droppedSamples(), kSamplesPerRecord);
  // What the bridge had already written of it is no utterance.
  EXPECT_EQ(cutter.take(record(kData)), UtteranceCutter::Step::kNone);
  EXPECT_EQ(cutter.take(record(kEnd)), UtteranceCutter::Step::kNone);
}

TEST(ClassifyLogLine, LevelsOfTheBridgeAndOfOtherLines) {
  struct Case {
    std::string line;
    LogLevel level;
    std::string text;
  };
  // Only the bridge's own time-stamped pattern loses its prefix; other lines keep their whole text
  // even when a level is found in them. The stamped level also wins over words in the text: the
  // WARNING line containing "error" stays a warning.
  const std::vector<Case> cases = {
      {"- 14:03:27.045 ERROR: Terminate application.", LogLevel::kError, "Terminate application."},
      {"- 14:03:27.045 WARNING: Socket connect error. error : Connection refused", LogLevel::kWarn,
       "Socket connect error. error : Connection refused"},
      {"- 14:03:27.045 INFO: renew noize model.", LogLevel::kInfo, "renew noize model."},
      {"- 14:03:27.045 DEBUG: ros connector receive :play_sound_on", LogLevel::kDebug,
       "ros connector receive :play_sound_on"},
      {"- 14:03:27.045 DEBUG2: \t\tdeep", LogLevel::kDebug, "deep"},
      {"[FATAL] [AppcontrollerError] launch failed", LogLevel::kError,
       "[FATAL] [AppcontrollerError] launch failed"},
      {"[VoiceServerError] Data connector write failed.", LogLevel::kError,
       "[VoiceServerError] Data connector write failed."},
      {"@QIROmmse ERROR: Invalid argument.", LogLevel::kError, "@QIROmmse ERROR: Invalid argument."},
      {"QIROmmse_init: OPTIONLIB error in FrameLength", LogLevel::kError,
       "QIROmmse_init: OPTIONLIB error in FrameLength"},
      {"Invalid log level.", LogLevel::kError, "Invalid log level."},
      {"QIROvad WARNING: something", LogLevel::kWarn, "QIROvad WARNING: something"},
      {"QIROoptions::ReadMain(): can not open the OptionsConfigFile : x.conf", LogLevel::kError,
       "QIROoptions::ReadMain(): can not open the OptionsConfigFile : x.conf"},
      {"[Connected]", LogLevel::kInfo, "[Connected]"},
      {"Initialization is complete.", LogLevel::kInfo, "Initialization is complete."},
      // Not the bridge's pattern (no level word): kept whole.
      {"- 14:03:27.045 NOTICE: x", LogLevel::kInfo, "- 14:03:27.045 NOTICE: x"},
  };
  for (const Case& c : cases) {
    const LogLine got = classifyLogLine(c.line);
    EXPECT_EQ(got.level, c.level) << c.line;
    EXPECT_EQ(got.text, c.text) << c.line;
  }
}

TEST(LogSplitter, LinesAndTheUnendedConnectionAttempt) {
  LogSplitter splitter;
  std::vector<std::string> out;
  const std::string text =
      "ModuleRoutingTable: input->[0]->output\n"
      "Connecting to Server ... - 08:08:37.768 WARNING: Socket connect error.\n"
      "Connecting to Server ... Connecting to Server ... [Connected]\n"
      "ModuleRoutingTable: input->Connecting to Server ... ModuleRoutingTable: input->[0]\n"
      "tail without end";
  // Fed a byte at a time: no line may depend on how the reads fall.
  for (char c : text) {
    splitter.feed(&c, 1, out);
  }
  // The attempt loses its trailing space and is lifted out of the line it interrupts: "input->"
  // before it is joined to what follows it. The tail is absent until the flush, as no line end has
  // come.
  const std::vector<std::string> expected = {
      "ModuleRoutingTable: input->[0]->output",
      "Connecting to Server ...",
      "- 08:08:37.768 WARNING: Socket connect error.",
      "Connecting to Server ...",
      "Connecting to Server ...",
      "[Connected]",
      "Connecting to Server ...",
      "ModuleRoutingTable: input->ModuleRoutingTable: input->[0]"};
  EXPECT_EQ(out, expected);
  splitter.flush(out);
  EXPECT_EQ(out.back(), "tail without end");

  // The attempt's text is known at once, before anything follows it.
  LogSplitter alone;
  std::vector<std::string> lines;
  const std::string attempt = LogSplitter::kConnecting;
  alone.feed(attempt.data(), attempt.size(), lines);
  EXPECT_EQ(lines, std::vector<std::string>{"Connecting to Server ..."});
}

TEST(LogSplitter, RunWithoutLineEndIsCutNotHeldWithoutBound) {
  LogSplitter splitter;
  std::vector<std::string> out;
  // A quarter of the limit is 16384 bytes, so nine chunks make 147456: two full lines of 65536 and
  // one chunk left over for the flush.
  const std::string chunk(LogSplitter::kMaxLine / 4, 'x');
  for (int i = 0; i < 9; ++i) {
    splitter.feed(chunk.data(), chunk.size(), out);
  }
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].size(), LogSplitter::kMaxLine);
  splitter.flush(out);
  EXPECT_EQ(out.back().size(), chunk.size());
}

}  // namespace
}  // namespace brevan_ros
