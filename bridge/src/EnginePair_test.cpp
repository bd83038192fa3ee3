#include "EnginePair.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AppConnector.h"
#include "FakeAppConnector.h"
#include "LogCapture.h"
#include "RecordTokens.h"
#include "common.h"

namespace {

Tokens tokensOf(const std::vector<ByteArray>& records) {
  Tokens tokens;
  for (const ByteArray& record : records) tokens.push_back(tokenOf(record));
  return tokens;
}

class EnginePairTest : public ::testing::Test {
 protected:
  void read() {
    pair_.readSuppressed([this](const ReceiveData& r) { suppressed_.push_back(tokenOf(r)); });
    pair_.readActivity([this](const ReceiveData& r) { activity_.push_back(tokenOf(r)); });
  }

  // Keeps the engine log lines of every test off standard error.
  LogCapture log_;
  FakeEngines engines_;
  EnginePair pair_{"engine", "mmse.ini", "vad.ini", engines_.factory()};
  Tokens suppressed_;
  Tokens activity_;
};

TEST_F(EnginePairTest, LaunchStartsTheVoiceActivityEngineFirst) {
  EXPECT_FALSE(pair_.running());
  pair_.launch();
  EXPECT_TRUE(pair_.running());
  ASSERT_EQ(engines_.launches(), 1u);
  EXPECT_EQ(engines_.vad().setting, "vad.ini");
  EXPECT_EQ(engines_.mmse().setting, "mmse.ini");
  EXPECT_EQ(engines_.vad().app, "engine");
  EXPECT_EQ(engines_.mmse().app, "engine");
  EXPECT_TRUE(engines_.vad().running);
  EXPECT_TRUE(engines_.mmse().running);
}

// A read takes everything that is ready: with one record per pass, a record
// the suppressor was late with would lag behind the input for good.
TEST_F(EnginePairTest, EachReadMovesEverythingReadyThroughBothEngines) {
  pair_.launch();
  pair_.writeInput(recordOf("d1", framesync::MMSE_FRAME_SIZE));
  pair_.writeInput(recordOf("d2", framesync::MMSE_FRAME_SIZE));
  for (const char* token : {"start", "d3", "tof"}) {
    engines_.mmse().output.push_back(recordOf(token, framesync::MMSE_FRAME_SIZE));
  }
  read();
  EXPECT_EQ(tokensOf(engines_.mmse().written), (Tokens{"d1", "d2"}));
  // Every record of the suppressor goes on, marks included.
  EXPECT_EQ(tokensOf(engines_.vad().written), (Tokens{"start", "d3", "tof"}));
  EXPECT_EQ(suppressed_, (Tokens{"start", "d3", "tof"}));

  // A suppressor that had nothing ready on one poll catches up on the next.
  engines_.mmse().output.push_back(ByteArray());
  engines_.mmse().output.push_back(recordOf("d4", framesync::MMSE_FRAME_SIZE));
  engines_.vad().output.push_back(recordOf("d5", framesync::VAD_FRAME_SIZE));
  read();
  EXPECT_EQ(engines_.vad().written.size(), 3u);
  EXPECT_EQ(activity_, Tokens{"d5"});
  read();
  EXPECT_EQ(engines_.vad().written.size(), 4u);
  EXPECT_EQ(suppressed_.back(), "d4");
}

TEST_F(EnginePairTest, ConnectorErrorsKeepTheirText) {
  EnginePair pair("engine", "mmse.ini", "vad.ini",
                  [] { return std::make_shared<BrokenPipeConnector>(); });
  pair.launch();
  EXPECT_EQ(errorOf([&] { pair.readSuppressed([](const ReceiveData&) {}); }),
            "[AppConnectorError] Pipe read failed. error : end of stream");
}

TEST_F(EnginePairTest, LaunchFailures) {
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
    EnginePair pair("engine", "mmse.ini", "vad.ini", engines.factory());
    EXPECT_EQ(errorOf([&] { pair.launch(); }), c.text);
    EXPECT_FALSE(pair.running());
    // The connector that did not start is skipped, as is the one never made.
    pair.stop();
    EXPECT_EQ(engines.vad().finalize_count, c.vad_finalized);
    EXPECT_EQ(pair.outputDescriptors(), (std::array<int, 2>{-1, -1}));
  }
}

TEST_F(EnginePairTest, StopStopsBothEnginesOnceLaunched) {
  pair_.stop();
  EXPECT_EQ(engines_.launches(), 0u);
  pair_.launch();
  pair_.stop();
  EXPECT_FALSE(pair_.running());
  EXPECT_FALSE(engines_.vad().running);
  EXPECT_FALSE(engines_.mmse().running);
  // A new launch releases the old connectors and makes new ones.
  pair_.launch();
  EXPECT_EQ(engines_.launches(), 2u);
  EXPECT_TRUE(engines_.mmse(1).running);
}

TEST_F(EnginePairTest, StopFailures) {
  for (bool vad_fails : {true, false}) {
    FakeEngines engines;
    EnginePair pair("engine", "mmse.ini", "vad.ini", engines.factory());
    pair.launch();
    (vad_fails ? engines.vad() : engines.mmse()).finalize_result = false;
    EXPECT_EQ(errorOf([&] { pair.stop(); }),
              vad_fails ? "[AppcontrollerError] VAD connector finalize failed."
                        : "[AppcontrollerError] MMSE connector finalize failed.");
    (vad_fails ? engines.vad() : engines.mmse()).finalize_result = true;
  }
}

TEST_F(EnginePairTest, SuppressorEofLogsTheRecordCounts) {
  pair_.launch();
  engines_.mmse().output.push_back(recordOf("eof", framesync::MMSE_FRAME_SIZE));
  read();
  const std::size_t before = log_.text().size();
  for (const char* token : {"tof", "d1", "start", "d2", "end", "eof"}) {
    engines_.mmse().output.push_back(recordOf(token, framesync::MMSE_FRAME_SIZE));
  }
  read();
  const std::string text = log_.text().substr(before);
  EXPECT_NE(text.find(" DEBUG: mmse:: data:2 start:1 end:1 tof:1 eof:1 unknown:"),
            std::string::npos)
      << text;
}

// A part of a record read before a relaunch is not the start of a record of
// the new engines.
TEST_F(EnginePairTest, RelaunchDropsAPartReadFromTheOldEngines) {
  pair_.launch();
  const ByteArray whole = recordOf("d1", framesync::MMSE_FRAME_SIZE);
  engines_.mmse().output.emplace_back(whole.begin(), whole.begin() + 100);
  read();
  EXPECT_TRUE(suppressed_.empty());
  pair_.launch();
  engines_.mmse(1).output.push_back(recordOf("d2", framesync::MMSE_FRAME_SIZE));
  read();
  EXPECT_EQ(suppressed_, Tokens{"d2"});
}

}  // namespace
