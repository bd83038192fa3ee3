#include "AppController.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "AppConnector.h"
#include "FakeAppConnector.h"
#include "LogCapture.h"
#include "common.h"

namespace {

using Tokens = std::vector<std::string>;

// A record named by a token: "tof", "eof", "start", "end", a bare header code
// such as "5", or "d" and a tag for a data record whose payload bytes all
// carry the tag, e.g. "d3".
ByteArray record(const std::string& token, std::size_t size) {
  if (token == "tof") return makeRecord(framesync::HEADER_TOF, size);
  if (token == "eof") return makeRecord(framesync::HEADER_EOF, size);
  if (token == "start") return makeRecord(framesync::HEADER_START, size);
  if (token == "end") return makeRecord(framesync::HEADER_END, size);
  if (token[0] == 'd') {
    return makeRecord(framesync::HEADER_DATA, size, static_cast<char>(std::stoi(token.substr(1))));
  }
  return makeRecord(std::stoi(token), size);
}

// The token of a record: its header, and for data records the payload tag.
std::string tokenOf(const ReceiveData& record) {
  switch (framesync::headerOf(record)) {
    case framesync::HEADER_TOF:
      return "tof";
    case framesync::HEADER_EOF:
      return "eof";
    case framesync::HEADER_START:
      return "start";
    case framesync::HEADER_END:
      return "end";
    case framesync::HEADER_DATA:
      return "d" + std::to_string(record.back());
    default:
      return std::to_string(framesync::headerOf(record));
  }
}

ByteArray stream(const Tokens& tokens, std::size_t size) {
  ByteArray bytes;
  for (const std::string& token : tokens) {
    const ByteArray one = record(token, size);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  return bytes;
}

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

std::string errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

class AppControllerTest : public ::testing::Test {
 protected:
  AppControllerTest() : controller_(engines_.factory()) {
    controller_.initialize("engine", "mmse.ini", "vad.ini");
  }

  void launch() {
    ASSERT_TRUE(controller_.launch());
    ASSERT_EQ(engines_.launches(), 1u);
  }

  // Queues the input frames and the two engines' records, each record readable
  // at once.
  void feed(const Tokens& server, const Tokens& mmse, const Tokens& vad) {
    for (const std::string& token : server) {
      controller_.addReceiveData(record(token, framesync::MMSE_FRAME_SIZE));
    }
    for (const std::string& token : mmse) {
      engines_.mmse().output.push_back(record(token, framesync::MMSE_FRAME_SIZE));
    }
    for (const std::string& token : vad) {
      engines_.vad().output.push_back(record(token, framesync::VAD_FRAME_SIZE));
    }
  }

  // Runs passes until the engines' output is drained, a bounded number.
  void runUntilDrained() {
    for (int pass = 0; pass < 5000; ++pass) {
      ASSERT_TRUE(controller_.process());
      if (engines_.mmse().output.empty() && engines_.vad().output.empty() && pass > 20) {
        return;
      }
    }
    FAIL() << "engine output not drained";
  }

  Tokens takeMMSE() {
    Tokens tokens;
    ReceiveData data;
    while (controller_.getMMSEData(data)) {
      EXPECT_EQ(data.size(), framesync::MMSE_FRAME_SIZE);
      tokens.push_back(tokenOf(data));
    }
    return tokens;
  }

  Tokens takeServer() {
    Tokens tokens;
    ReceiveData data;
    while (controller_.getServerData(data)) {
      EXPECT_EQ(data.size(), framesync::MMSE_FRAME_SIZE);
      tokens.push_back(tokenOf(data));
    }
    return tokens;
  }

  // Keeps the engine log lines of every test off standard error.
  LogCapture log_;
  FakeEngines engines_;
  AppController controller_;
};

TEST_F(AppControllerTest, ProcessBeforeLaunchDoesNothing) {
  controller_.addReceiveData(record("d1", framesync::MMSE_FRAME_SIZE));
  EXPECT_FALSE(controller_.isOpen());
  EXPECT_FALSE(controller_.process());
  EXPECT_EQ(engines_.launches(), 0u);

  launch();
  EXPECT_TRUE(controller_.isOpen());
  ASSERT_TRUE(controller_.process());
  ASSERT_EQ(engines_.mmse().written.size(), 1u);
  EXPECT_EQ(tokenOf(engines_.mmse().written[0]), "d1");
}

TEST_F(AppControllerTest, LaunchStartsTheVoiceActivityEngineFirst) {
  launch();
  EXPECT_EQ(engines_.vad().setting, "vad.ini");
  EXPECT_EQ(engines_.mmse().setting, "mmse.ini");
  EXPECT_EQ(engines_.vad().app, "engine");
  EXPECT_EQ(engines_.mmse().app, "engine");
  EXPECT_TRUE(engines_.vad().running);
  EXPECT_TRUE(engines_.mmse().running);
}

// A pass moves everything that is ready: with one record per pass, a record
// the suppressor was late with would lag behind the input for good.
TEST_F(AppControllerTest, EachPassMovesEverythingReadyThroughBothEngines) {
  launch();
  feed({"d1", "d2"}, {"start", "d3", "tof"}, {});
  ASSERT_TRUE(controller_.process());
  EXPECT_EQ(engines_.mmse().written.size(), 2u);
  // Every record of the suppressor goes on, marks included.
  Tokens forwarded;
  for (const ByteArray& r : engines_.vad().written) forwarded.push_back(tokenOf(r));
  EXPECT_EQ(forwarded, (Tokens{"start", "d3", "tof"}));

  // A suppressor that had nothing ready on one poll catches up on the next.
  engines_.mmse().output.push_back(ByteArray());
  feed({"d4"}, {"d4"}, {});
  ASSERT_TRUE(controller_.process());
  EXPECT_EQ(engines_.vad().written.size(), 3u);
  ASSERT_TRUE(controller_.process());
  EXPECT_EQ(engines_.vad().written.size(), 4u);
  EXPECT_EQ(engines_.mmse().written.size(), 3u);
}

struct AlignmentCase {
  const char* name;
  Tokens server;
  Tokens mmse;
  Tokens vad;
  Tokens mmse_out;
  Tokens server_out;
};

void PrintTo(const AlignmentCase& c, std::ostream* os) { *os << c.name; }

class Alignment : public AppControllerTest, public ::testing::WithParamInterface<AlignmentCase> {};

TEST_P(Alignment, LinesTheStreamsUpOnTheirTofRecords) {
  const AlignmentCase& c = GetParam();
  launch();
  feed(c.server, c.mmse, c.vad);
  runUntilDrained();
  EXPECT_EQ(takeMMSE(), c.mmse_out);
  EXPECT_EQ(takeServer(), c.server_out);
}

// Records split at any byte, and a trailing part of a record that never
// completes, give the same records as whole reads.
TEST_P(Alignment, RecordsSplitAcrossReadsKeepTheirPlace) {
  const AlignmentCase& c = GetParam();
  for (const auto& chunks : std::vector<std::pair<std::size_t, std::size_t>>{
           {1, 1}, {7, 50}, {323, 103}, {325, 105}, {1000, 300}}) {
    SCOPED_TRACE(testing::Message() << "chunks " << chunks.first << "/" << chunks.second);
    FakeEngines engines;
    AppController controller(engines.factory());
    controller.initialize("engine", "mmse.ini", "vad.ini");
    ASSERT_TRUE(controller.launch());
    for (const std::string& token : c.server) {
      controller.addReceiveData(record(token, framesync::MMSE_FRAME_SIZE));
    }
    ByteArray mmse = stream(c.mmse, framesync::MMSE_FRAME_SIZE);
    mmse.resize(mmse.size() + framesync::MMSE_FRAME_SIZE / 2, 0);
    engines.mmse().output = pieces(mmse, chunks.first);
    ByteArray vad = stream(c.vad, framesync::VAD_FRAME_SIZE);
    vad.resize(vad.size() + framesync::VAD_FRAME_SIZE - 1, 0);
    engines.vad().output = pieces(vad, chunks.second);

    for (int pass = 0; pass < 20000 && !engines.mmse().output.empty(); ++pass) {
      ASSERT_TRUE(controller.process());
    }
    for (int pass = 0; pass < 20; ++pass) {
      ASSERT_TRUE(controller.process());
    }
    EXPECT_TRUE(engines.vad().output.empty());
    Tokens mmse_out;
    Tokens server_out;
    ReceiveData data;
    while (controller.getMMSEData(data)) mmse_out.push_back(tokenOf(data));
    while (controller.getServerData(data)) server_out.push_back(tokenOf(data));
    EXPECT_EQ(mmse_out, c.mmse_out);
    EXPECT_EQ(server_out, c.server_out);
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

TEST_F(AppControllerTest, MarkIsANullRecordAndLeavesTheOtherStreamsQueued) {
  launch();
  feed({"d1"}, {"d2"}, {"start"});
  runUntilDrained();
  ReceiveData mark;
  ASSERT_TRUE(controller_.getMMSEData(mark));
  EXPECT_EQ(mark, makeRecord(framesync::HEADER_START, framesync::MMSE_FRAME_SIZE));
  ASSERT_TRUE(controller_.getServerData(mark));
  EXPECT_EQ(mark, makeRecord(framesync::HEADER_START, framesync::MMSE_FRAME_SIZE));
  EXPECT_FALSE(controller_.getMMSEData(mark));

  feed({}, {}, {"d3"});
  ASSERT_TRUE(controller_.process());
  EXPECT_EQ(takeMMSE(), Tokens{"d2"});
  EXPECT_EQ(takeServer(), Tokens{"d1"});
}

TEST_F(AppControllerTest, ProcessErrors) {
  launch();
  feed({"d1"}, {"d2"}, {"5"});
  EXPECT_EQ(errorOf([&] { controller_.process(); }),
            "[AppcontrollerError] Invalid header type : 5");

  FakeEngines engines;
  AppController short_input(engines.factory());
  short_input.launch();
  short_input.addReceiveData(ReceiveData{1, 2});
  engines.mmse().output.push_back(record("d1", framesync::MMSE_FRAME_SIZE));
  engines.vad().output.push_back(record("d2", framesync::VAD_FRAME_SIZE));
  EXPECT_EQ(errorOf([&] { short_input.process(); }), "[AppcontrollerError] Unknown Exception.");
}

TEST_F(AppControllerTest, ConnectorErrorsKeepTheirText) {
  struct BrokenPipe : FakeAppConnector {
    int readSome(char*, uint32_t, uint32_t, uint32_t&) override {
      throw AppConnectorError("Pipe read failed. error : end of stream");
    }
  };
  AppController controller([] { return std::make_shared<BrokenPipe>(); });
  controller.launch();
  EXPECT_EQ(errorOf([&] { controller.process(); }),
            "[AppcontrollerError] [AppConnectorError] Pipe read failed. error : end of stream");
}

TEST_F(AppControllerTest, LaunchFailures) {
  struct Case {
    int fail_index;
    const char* text;
    int vad_finalized;
  };
  for (const Case& c :
       {Case{0,
             "[AppcontrollerError] VAD connector launch failed. [AppConnectorError] fork failed.",
             0},
        Case{1,
             "[AppcontrollerError] MMSE connector launch failed. [AppConnectorError] fork failed.",
             1}}) {
    FakeEngines engines;
    engines.fail_index = c.fail_index;
    {
      AppController controller(engines.factory());
      EXPECT_EQ(errorOf([&] { controller.launch(); }), c.text);
      EXPECT_FALSE(controller.isOpen());
      EXPECT_FALSE(controller.process());
      // The connector that did not start is skipped, as is the one never made.
      EXPECT_TRUE(controller.finalize());
      EXPECT_EQ(engines.vad().finalize_count, c.vad_finalized);
    }
  }
}

TEST_F(AppControllerTest, FinalizeStopsBothEnginesAndEmptiesTheQueues) {
  EXPECT_TRUE(controller_.finalize());
  launch();
  feed({"d1", "d2"}, {"d3"}, {"d4"});
  ASSERT_TRUE(controller_.process());
  EXPECT_TRUE(controller_.finalize());
  EXPECT_FALSE(controller_.isOpen());
  EXPECT_FALSE(engines_.vad().running);
  EXPECT_FALSE(engines_.mmse().running);
  EXPECT_TRUE(takeMMSE().empty());
  EXPECT_TRUE(takeServer().empty());
  EXPECT_TRUE(controller_.finalize());
  EXPECT_FALSE(controller_.process());
}

TEST_F(AppControllerTest, FinalizeFailures) {
  for (bool vad_fails : {true, false}) {
    FakeEngines engines;
    AppController controller(engines.factory());
    controller.launch();
    (vad_fails ? engines.vad() : engines.mmse()).finalize_result = false;
    EXPECT_EQ(errorOf([&] { controller.finalize(); }),
              vad_fails ? "[AppcontrollerError] VAD connector finalize failed."
                        : "[AppcontrollerError] MMSE connector finalize failed.");
    (vad_fails ? engines.vad() : engines.mmse()).finalize_result = true;
  }
}

TEST_F(AppControllerTest, SuppressorEofLogsTheRecordCounts) {
  launch();
  feed({}, {"eof"}, {});
  ASSERT_TRUE(controller_.process());
  const std::size_t before = log_.text().size();
  feed({}, {"tof", "d1", "start", "d2", "end", "eof"}, {});
  runUntilDrained();
  const std::string text = log_.text().substr(before);
  EXPECT_NE(text.find(" DEBUG: mmse:: data:2 start:1 end:1 tof:1 eof:1 unknown:"),
            std::string::npos)
      << text;
}

TEST_F(AppControllerTest, ClearDataEmptiesEveryQueue) {
  launch();
  feed({"d1", "d2", "d3"}, {"d4", "d5"}, {"d6", "d7", "d8"});
  ASSERT_TRUE(controller_.process());
  const std::size_t mmse_written = engines_.mmse().written.size();
  const std::size_t vad_written = engines_.vad().written.size();
  controller_.addReceiveData(record("d9", framesync::MMSE_FRAME_SIZE));
  controller_.clearData();
  EXPECT_TRUE(takeMMSE().empty());
  EXPECT_TRUE(takeServer().empty());
  engines_.mmse().output.clear();
  for (int pass = 0; pass < 5; ++pass) ASSERT_TRUE(controller_.process());
  // The waiting input frame went with the rest: nothing more reaches an engine.
  EXPECT_EQ(engines_.mmse().written.size(), mmse_written);
  EXPECT_EQ(engines_.vad().written.size(), vad_written);
  EXPECT_TRUE(takeServer().empty());
}

// The bridge's own records go through the engines like any other and keep
// the streams in step, but neither output hands them on.
TEST_F(AppControllerTest, SyntheticRecordsReachTheEnginesOnly) {
  launch();
  controller_.addSyntheticData(record("tof", framesync::MMSE_FRAME_SIZE));
  controller_.addReceiveData(record("d1", framesync::MMSE_FRAME_SIZE));
  controller_.addSyntheticData(record("d2", framesync::MMSE_FRAME_SIZE));
  controller_.addReceiveData(record("d3", framesync::MMSE_FRAME_SIZE));
  feed({}, {"tof", "d4", "d5", "d6"}, {"tof", "d7", "start", "d8", "d9"});
  runUntilDrained();
  Tokens written;
  for (const ByteArray& r : engines_.mmse().written) written.push_back(tokenOf(r));
  EXPECT_EQ(written, (Tokens{"tof", "d1", "d2", "d3"}));
  EXPECT_EQ(takeMMSE(), (Tokens{"d4", "start", "d6"}));
  EXPECT_EQ(takeServer(), (Tokens{"d1", "start", "d3"}));
  EXPECT_TRUE(controller_.inUtterance());
}

// Engines that return nothing: no more input goes to them than they can hold
// in their pipes without a write ever waiting, the caller is asked to hold
// back, and a caller that does not finds every queue bounded.
TEST_F(AppControllerTest, QueuesAreBounded) {
  launch();
  std::size_t first_refused = 0;
  for (std::size_t i = 1; i <= 1000; ++i) {
    controller_.addReceiveData(record("d1", framesync::MMSE_FRAME_SIZE));
    ASSERT_TRUE(controller_.process());
    if (first_refused == 0 && !controller_.canTakeInput()) first_refused = i;
  }
  EXPECT_EQ(first_refused, AppController::INPUT_LIMIT);
  EXPECT_EQ(engines_.mmse().written.size(), AppController::MAX_IN_FLIGHT);

  const std::size_t before = log_.text().size();
  for (std::size_t i = 0; i < 2 * AppController::MAX_QUEUED; ++i) {
    controller_.addReceiveData(record("d1", framesync::MMSE_FRAME_SIZE));
  }
  // A voice-activity engine that floods the bridge is bounded too.
  for (std::size_t i = 0; i < 2 * AppController::MAX_QUEUED; ++i) {
    engines_.vad().output.push_back(record("d2", framesync::VAD_FRAME_SIZE));
  }
  ASSERT_TRUE(controller_.process());
  EXPECT_LE(controller_.queuedRecords(),
            2 * AppController::MAX_QUEUED + AppController::MAX_IN_FLIGHT);
  const std::string text = log_.text().substr(before);
  const std::size_t warning = text.find(" WARNING: The engine queue of ");
  EXPECT_NE(warning, std::string::npos) << text;
  EXPECT_EQ(text.find("WARNING", warning + 10), std::string::npos) << text;
}

// Two real engines on the example settings. They read their module options
// and models by paths relative to the repository's top, so the test runs there.
class AppControllerWithEngines : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<std::string> needed = {
        engine_, "data/settings/Kavrel.mmse.ini", "data/settings/Kavrel.vad.ini",
        "data/settings/mmse_modules.conf", "data/settings/vad_modules.conf"};
    ASSERT_EQ(getcwd(saved_dir_, sizeof(saved_dir_)), saved_dir_);
    ASSERT_EQ(chdir(KAVREL_SOURCE_DIR), 0);
    changed_dir_ = true;
    for (const std::string& path : needed) {
      if (access(path.c_str(), R_OK) != 0) {
        GTEST_SKIP() << "engine or settings missing: " << path;
      }
    }
    for (const char* conf : {"data/settings/mmse_modules.conf", "data/settings/vad_modules.conf"}) {
      std::ifstream options(conf);
      std::string line;
      while (std::getline(options, line)) {
        const std::size_t model = line.find("GMM=");
        if (line[0] != '#' && model != std::string::npos &&
            access(line.substr(model + 4).c_str(), R_OK) != 0) {
          GTEST_SKIP() << "engine model missing: " << line.substr(model + 4);
        }
      }
    }
  }

  void TearDown() override {
    if (changed_dir_) {
      ASSERT_EQ(chdir(saved_dir_), 0);
    }
  }

  const std::string engine_ = std::string(KAVREL_BINARY_DIR) + "/engine/Kavrel";
  char saved_dir_[4096] = {};
  bool changed_dir_ = false;
};

// Near silence, then a loud sweep, then near silence again.
ReceiveData inputFrame(int n) {
  std::vector<short> samples(160);
  for (int i = 0; i < 160; ++i) {
    const double t = n * 160.0 + i;
    double value = 30.0 * std::sin(t * 0.7) * std::cos(t * 0.13);
    if (n >= 100 && n < 250) {
      value += 8000.0 * std::sin(2 * M_PI * (200 + std::fmod(t, 1600.0)) * t / 16000.0);
    }
    samples[i] = static_cast<short>(value);
  }
  ReceiveData frame = makeRecord(framesync::HEADER_DATA, framesync::HEADER_SIZE);
  const ByteArray payload =
      binary::pack<short>(samples.data(), 160, binary::LITTLE, binary::LITTLE);
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

TEST_F(AppControllerWithEngines, SuppressedAndUtteranceCutRecordsComeOutInStep) {
  AppController controller;
  controller.initialize(engine_, "data/settings/Kavrel.mmse.ini", "data/settings/Kavrel.vad.ini");
  ASSERT_TRUE(controller.launch());
  std::vector<ReceiveData> input = {makeRecord(framesync::HEADER_TOF, framesync::MMSE_FRAME_SIZE)};
  for (int n = 0; n < 400; ++n) input.push_back(inputFrame(n));

  std::vector<ReceiveData> mmse_out;
  std::vector<ReceiveData> server_out;
  auto collect = [&] {
    ReceiveData data;
    bool got = false;
    while (controller.getMMSEData(data)) mmse_out.push_back(data), got = true;
    while (controller.getServerData(data)) server_out.push_back(data), got = true;
    return got;
  };
  for (const ReceiveData& frame : input) {
    controller.addReceiveData(frame);
    ASSERT_TRUE(controller.process());
    collect();
  }
  // The engines keep a few frames back. Wait for what the checks below need
  // (most of the input back, an utterance marked), then until nothing more
  // comes for a while; a slow engine on a loaded machine only delays it.
  auto enough = [&] {
    int marks = 0;
    for (const ReceiveData& r : server_out) {
      const int header = framesync::headerOf(r);
      marks += header == framesync::HEADER_START || header == framesync::HEADER_END;
    }
    return server_out.size() > 300u && marks >= 2;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto last_progress = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline &&
         (!enough() ||
          std::chrono::steady_clock::now() - last_progress < std::chrono::milliseconds(500))) {
    ASSERT_TRUE(controller.process());
    if (collect()) last_progress = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(controller.finalize());

  ASSERT_EQ(mmse_out.size(), server_out.size());
  ASSERT_GT(server_out.size(), 300u);
  // The input comes back whole and in order, with the same marks at the same
  // places in both outputs.
  std::size_t next_input = 0;
  Tokens marks;
  for (std::size_t i = 0; i < server_out.size(); ++i) {
    ASSERT_EQ(mmse_out[i].size(), framesync::MMSE_FRAME_SIZE);
    const int header = framesync::headerOf(server_out[i]);
    ASSERT_EQ(framesync::headerOf(mmse_out[i]), header) << "record " << i;
    if (header == framesync::HEADER_START || header == framesync::HEADER_END) {
      EXPECT_EQ(server_out[i], makeRecord(header, framesync::MMSE_FRAME_SIZE));
      EXPECT_EQ(mmse_out[i], server_out[i]);
      marks.push_back(tokenOf(server_out[i]));
    } else {
      ASSERT_LT(next_input, input.size());
      EXPECT_EQ(server_out[i], input[next_input]) << "record " << i;
      ++next_input;
    }
  }
  ASSERT_GE(marks.size(), 2u) << "no utterance found";
  for (std::size_t m = 0; m < marks.size(); ++m) {
    EXPECT_EQ(marks[m], m % 2 == 0 ? "start" : "end");
  }
}

}  // namespace
