#include "StreamAligner.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "EnginePair.h"
#include "FakeAppConnector.h"
#include "LogCapture.h"
#include "RecordTokens.h"
#include "RecordType.h"
#include "common.h"

namespace {

void feed(StreamAligner& aligner, const Tokens& server, const Tokens& mmse, const Tokens& vad) {
  for (const std::string& token : server) {
    aligner.addInput({recordOf(token, framesync::MMSE_FRAME_SIZE), false});
  }
  for (const std::string& token : mmse) {
    aligner.addSuppressed(recordOf(token, framesync::MMSE_FRAME_SIZE));
  }
  for (const std::string& token : vad) {
    aligner.addActivity(recordOf(token, framesync::VAD_FRAME_SIZE));
  }
}

// The tokens of the lined-up records for the service, or for the ROS node.
Tokens take(StreamAligner& aligner, bool for_service) {
  Tokens tokens;
  ReceiveData data;
  while (for_service ? aligner.takeForService(data) : aligner.takeForRos(data)) {
    EXPECT_EQ(data.size(), framesync::MMSE_FRAME_SIZE);
    tokens.push_back(tokenOf(data));
  }
  return tokens;
}

Tokens takeForService(StreamAligner& aligner) { return take(aligner, true); }
Tokens takeForRos(StreamAligner& aligner) { return take(aligner, false); }

// `bytes` as chunks of at most `chunk` bytes, each followed by a poll that
// finds nothing, as a pipe read by a faster reader shows it.
std::deque<ByteArray> pieces(const ByteArray& bytes, std::size_t chunk) {
  std::deque<ByteArray> result;
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    const std::size_t end = std::min(bytes.size(), at + chunk);
    result.emplace_back(bytes.begin() + at, bytes.begin() + end);
    result.emplace_back();
  }
  return result;
}

class StreamAlignerTest : public ::testing::Test {
 protected:
  // Keeps the log lines of every test off standard error.
  LogCapture log_;
  QueueBound bound_;
  StreamAligner aligner_{bound_};
};

struct AlignmentCase {
  const char* name;
  Tokens server;
  Tokens mmse;
  Tokens vad;
  Tokens mmse_out;
  Tokens server_out;
};

void PrintTo(const AlignmentCase& c, std::ostream* os) { *os << c.name; }

class Alignment : public StreamAlignerTest, public ::testing::WithParamInterface<AlignmentCase> {};

TEST_P(Alignment, LinesTheStreamsUpOnTheirTofRecords) {
  const AlignmentCase& c = GetParam();
  feed(aligner_, c.server, c.mmse, c.vad);
  aligner_.align();
  EXPECT_EQ(takeForService(aligner_), c.mmse_out);
  EXPECT_EQ(takeForRos(aligner_), c.server_out);
}

// The engine pair reads the engines' records whole: records split at any
// byte, and a trailing part of a record that never completes, give the same
// lined-up records as whole reads.
TEST_P(Alignment, RecordsSplitAcrossReadsKeepTheirPlace) {
  const AlignmentCase& c = GetParam();
  for (const auto& chunks : std::vector<std::pair<std::size_t, std::size_t>>{
           {1, 1}, {7, 50}, {323, 103}, {325, 105}, {1000, 300}}) {
    SCOPED_TRACE(testing::Message() << "chunks " << chunks.first << "/" << chunks.second);
    FakeEngines engines;
    EnginePair pair("engine", "mmse.ini", "vad.ini", engines.factory());
    pair.launch();
    QueueBound bound;
    StreamAligner aligner(bound);
    for (const std::string& token : c.server) {
      const ReceiveData record = recordOf(token, framesync::MMSE_FRAME_SIZE);
      pair.writeInput(record);
      aligner.addInput({record, false});
    }
    ByteArray mmse = streamOf(c.mmse, framesync::MMSE_FRAME_SIZE);
    mmse.resize(mmse.size() + framesync::MMSE_FRAME_SIZE / 2, 0);
    engines.mmse().output = pieces(mmse, chunks.first);
    ByteArray vad = streamOf(c.vad, framesync::VAD_FRAME_SIZE);
    vad.resize(vad.size() + framesync::VAD_FRAME_SIZE - 1, 0);
    engines.vad().output = pieces(vad, chunks.second);

    auto pass = [&] {
      pair.readSuppressed([&](const ReceiveData& record) { aligner.addSuppressed(record); });
      pair.readActivity([&](const ReceiveData& record) { aligner.addActivity(record); });
      aligner.align();
    };
    for (int n = 0; n < 20000 && !engines.mmse().output.empty(); ++n) pass();
    for (int n = 0; n < 20; ++n) pass();
    EXPECT_TRUE(engines.vad().output.empty());
    EXPECT_EQ(takeForService(aligner), c.mmse_out);
    EXPECT_EQ(takeForRos(aligner), c.server_out);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Alignment,
    ::testing::Values(
        // 1 then 3: input before its tof dropped, then the three tof records emitted.
        AlignmentCase{"InputBeforeTof", {"d1", "tof"}, {"tof"}, {"tof"}, {"tof"}, {"tof"}},
        // 2 then 3.
        AlignmentCase{"SuppressedBeforeTof", {"tof"}, {"d1", "tof"}, {"tof"}, {"tof"}, {"tof"}},
        // 4, 5, then 3.
        AlignmentCase{
            "SuppressorAtTofFirst", {"d1", "tof"}, {"tof"}, {"d2", "tof"}, {"tof"}, {"tof"}},
        // 6, 5, then 3.
        AlignmentCase{"InputAtTofFirst", {"tof"}, {"d1", "tof"}, {"d2", "tof"}, {"tof"}, {"tof"}},
        // 7 before any tof, then 4, 5, 5, 3, 7.
        AlignmentCase{"EachStreamDropsWhatPrecedesItsTof",
                      {"d1", "d2", "tof", "d3"},
                      {"d4", "tof", "d5"},
                      {"d6", "d7", "d8", "tof", "d9"},
                      {"d4", "tof", "d5"},
                      {"d1", "tof", "d3"}},
        // 3, 8, 7, 8, 7, 7: marks go into both outputs without taking a record.
        AlignmentCase{"UtteranceMarks",
                      {"tof", "d1", "d2", "eof"},
                      {"tof", "d3", "d4", "eof"},
                      {"tof", "start", "d5", "end", "d6", "eof"},
                      {"tof", "start", "d3", "end", "d4", "eof"},
                      {"tof", "start", "d1", "end", "d2", "eof"}},
        // A start or end of the service reaches the suppressor, which passes
        // it on, but takes no part: the voice-activity engine returns nothing
        // for it.
        AlignmentCase{"ServiceMarksTakeNoPart",
                      {"tof", "d1", "start", "d2", "end"},
                      {"tof", "d3", "start", "d4", "end"},
                      {"tof", "d5", "d6"},
                      {"tof", "d3", "d4"},
                      {"tof", "d1", "d2"}},
        // Marks and unknown codes of the suppressor take no part.
        AlignmentCase{"SuppressorMarksIgnored",
                      {"d1", "d2"},
                      {"start", "d3", "end", "5", "d4"},
                      {"d5", "d6"},
                      {"d3", "d4"},
                      {"d1", "d2"}}),
    [](const ::testing::TestParamInfo<AlignmentCase>& info) { return info.param.name; });

TEST_F(StreamAlignerTest, MarkIsANullRecordAndLeavesTheOtherStreamsQueued) {
  feed(aligner_, {"d1"}, {"d2"}, {"start"});
  aligner_.align();
  ReceiveData mark;
  ASSERT_TRUE(aligner_.takeForService(mark));
  EXPECT_EQ(mark, makeRecord(record::kRecordStart, framesync::MMSE_FRAME_SIZE));
  ASSERT_TRUE(aligner_.takeForRos(mark));
  EXPECT_EQ(mark, makeRecord(record::kRecordStart, framesync::MMSE_FRAME_SIZE));
  EXPECT_FALSE(aligner_.takeForService(mark));
  EXPECT_TRUE(aligner_.inUtterance());

  feed(aligner_, {}, {}, {"d3"});
  aligner_.align();
  EXPECT_EQ(takeForService(aligner_), Tokens{"d2"});
  EXPECT_EQ(takeForRos(aligner_), Tokens{"d1"});
}

TEST_F(StreamAlignerTest, Errors) {
  feed(aligner_, {"d1"}, {"d2"}, {"5"});
  EXPECT_EQ(errorOf([&] { aligner_.align(); }), "[AppcontrollerError] Invalid header type : 5");
  // A record shorter than a header word has no type: the caller drops such
  // records before they get here.
  EXPECT_THROW(aligner_.addInput({ReceiveData{1, 2}, false}), std::invalid_argument);
}

// The bridge's own records go through the engines like any other and keep
// the streams in step, but neither output hands them on.
TEST_F(StreamAlignerTest, SyntheticRecordsAreNeverHandedOut) {
  aligner_.addInput({recordOf("tof", framesync::MMSE_FRAME_SIZE), true});
  aligner_.addInput({recordOf("d1", framesync::MMSE_FRAME_SIZE), false});
  aligner_.addInput({recordOf("d2", framesync::MMSE_FRAME_SIZE), true});
  aligner_.addInput({recordOf("d3", framesync::MMSE_FRAME_SIZE), false});
  feed(aligner_, {}, {"tof", "d4", "d5", "d6"}, {"tof", "d7", "start", "d8", "d9"});
  aligner_.align();
  EXPECT_EQ(takeForService(aligner_), (Tokens{"d4", "start", "d6"}));
  EXPECT_EQ(takeForRos(aligner_), (Tokens{"d1", "start", "d3"}));
  EXPECT_TRUE(aligner_.inUtterance());
}

// For new engines: the input not lined up yet comes back in order, the old
// engines' records waiting for it are gone, and what was lined up stays.
TEST_F(StreamAlignerTest, TakeUnalignedKeepsWhatWasLinedUp) {
  feed(aligner_, {"tof", "d1", "d2", "d3"}, {"tof", "d4", "d5"}, {"tof", "start", "d6"});
  aligner_.align();
  EXPECT_TRUE(aligner_.inUtterance());
  EXPECT_EQ(aligner_.inFlight(), 2u);
  const InputQueue unaligned = aligner_.takeUnaligned();
  ASSERT_EQ(unaligned.size(), 2u);
  EXPECT_EQ(tokenOf(unaligned[0].data), "d2");
  EXPECT_EQ(tokenOf(unaligned[1].data), "d3");
  EXPECT_FALSE(aligner_.inUtterance());
  EXPECT_EQ(aligner_.inFlight(), 0u);
  // The suppressor's d5 went with the old engines: a new stream lines up anew.
  feed(aligner_, {"tof"}, {"tof"}, {"tof"});
  aligner_.align();
  EXPECT_EQ(takeForService(aligner_), (Tokens{"tof", "start", "d4", "tof"}));
  EXPECT_EQ(takeForRos(aligner_), (Tokens{"tof", "start", "d1", "tof"}));
}

TEST_F(StreamAlignerTest, ClearDropsEverything) {
  feed(aligner_, {"tof", "d1", "d2"}, {"tof", "d3"}, {"tof", "start", "d4", "d5"});
  aligner_.align();
  EXPECT_GT(aligner_.queued(), 0u);
  aligner_.clearOutputs();
  EXPECT_TRUE(takeForService(aligner_).empty());
  EXPECT_TRUE(takeForRos(aligner_).empty());
  EXPECT_GT(aligner_.queued(), 0u);
  aligner_.clear();
  EXPECT_EQ(aligner_.queued(), 0u);
  EXPECT_FALSE(aligner_.inUtterance());
}

}  // namespace
