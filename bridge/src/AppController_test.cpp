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
#include "RecordTokens.h"
#include "RecordType.h"
#include "common.h"

namespace {

const std::size_t kSamples = 160;
// Records the delay line holds back.
const short kDelay = 9;

ReceiveData dataFrame(short value) {
  std::vector<short> samples(kSamples, value);
  ReceiveData frame = binary::pack<int32_t>(record::kRecordData, binary::LITTLE, binary::LITTLE);
  const ByteArray payload =
      binary::pack<short>(samples.data(), kSamples, binary::LITTLE, binary::LITTLE);
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

ReceiveData tofFrame() { return AppController::createNullFrame(record::kRecordTof); }

Tokens tokensOf(const std::vector<ByteArray>& records) {
  Tokens tokens;
  for (const ByteArray& record : records) tokens.push_back(tokenOf(record));
  return tokens;
}

// What the engines return for input records of the speech service or the
// bridge, as the fakes hand it out: a suppressor record and a
// voice-activity record of the same type for each.
void engineOutput(FakeEngines& engines, std::size_t launch, const std::vector<int>& headers) {
  for (int header : headers) {
    engines.mmse(launch).output.push_back(makeRecord(header, framesync::MMSE_FRAME_SIZE));
    engines.vad(launch).output.push_back(makeRecord(header, framesync::VAD_FRAME_SIZE));
  }
}

class AppControllerTest : public ::testing::Test {
 protected:
  Tokens takeMMSE() {
    Tokens tokens;
    ReceiveData data;
    while (controller_.getMMSEData(data)) tokens.push_back(tokenOf(data));
    return tokens;
  }

  Tokens takeServer() {
    Tokens tokens;
    ReceiveData data;
    while (controller_.getServerData(data)) tokens.push_back(tokenOf(data));
    return tokens;
  }

  // Keeps the engine log lines of every test off standard error.
  LogCapture log_;
  FakeEngines engines_;
  AppController controller_{"engine", "mmse.ini", "vad.ini", engines_.factory()};
};

TEST_F(AppControllerTest, ProcessBeforeLaunchDoesNothing) {
  controller_.addReceiveData(tofFrame());
  for (short i = 1; i <= kDelay; ++i) controller_.addReceiveData(dataFrame(i));
  EXPECT_FALSE(controller_.isOpen());
  EXPECT_FALSE(controller_.process());
  EXPECT_EQ(engines_.launches(), 0u);

  controller_.launch();
  EXPECT_TRUE(controller_.isOpen());
  ASSERT_TRUE(controller_.process());
  EXPECT_EQ(std::vector<ByteArray>(engines_.mmse().written), std::vector<ByteArray>{tofFrame()});
}

TEST_F(AppControllerTest, DelayLineHoldsNineFrames) {
  controller_.launch();
  controller_.addReceiveData(tofFrame());
  for (short i = 1; i <= 8; ++i) {
    ASSERT_TRUE(controller_.process());
    controller_.addReceiveData(dataFrame(i));
  }
  ASSERT_TRUE(controller_.process());
  EXPECT_TRUE(engines_.mmse().written.empty());
  controller_.addReceiveData(dataFrame(9));
  ASSERT_TRUE(controller_.process());
  ASSERT_EQ(engines_.mmse().written.size(), 1u);
  EXPECT_EQ(engines_.mmse().written[0], tofFrame());
  controller_.addReceiveData(dataFrame(10));
  ASSERT_TRUE(controller_.process());
  ASSERT_EQ(engines_.mmse().written.size(), 2u);
  EXPECT_EQ(engines_.mmse().written[1], dataFrame(1));
}

// Records through the delay line, both engines and the lining up: each
// input record comes out once for the ROS node, its suppressed record once
// for the service, and the voice-activity marks in both.
TEST_F(AppControllerTest, RecordsComeOutLinedUp) {
  controller_.launch();
  for (const char* token : {"tof", "d1", "d2", "d3"}) {
    controller_.addReceiveData(recordOf(token, framesync::MMSE_FRAME_SIZE));
  }
  for (short i = 0; i < kDelay; ++i) controller_.addReceiveData(dataFrame(0));
  for (const char* token : {"tof", "d4", "d5", "d6"}) {
    engines_.mmse().output.push_back(recordOf(token, framesync::MMSE_FRAME_SIZE));
  }
  for (const char* token : {"tof", "d7", "start", "d8", "d9"}) {
    engines_.vad().output.push_back(recordOf(token, framesync::VAD_FRAME_SIZE));
  }
  ASSERT_TRUE(controller_.process());
  EXPECT_EQ(tokensOf(engines_.mmse().written), (Tokens{"tof", "d1", "d2", "d3"}));
  EXPECT_EQ(tokensOf(engines_.vad().written), (Tokens{"tof", "d4", "d5", "d6"}));
  EXPECT_EQ(takeMMSE(), (Tokens{"tof", "d4", "start", "d5", "d6"}));
  EXPECT_EQ(takeServer(), (Tokens{"tof", "d1", "start", "d2", "d3"}));
  EXPECT_TRUE(controller_.inUtterance());
}

TEST_F(AppControllerTest, EngineErrorsBecomeControllerErrors) {
  controller_.launch();
  controller_.addReceiveData(tofFrame());
  for (short i = 0; i <= kDelay; ++i) controller_.addReceiveData(dataFrame(0));
  engineOutput(engines_, 0, {record::kRecordTof});
  engines_.vad().output.push_back(recordOf("5", framesync::VAD_FRAME_SIZE));
  engines_.mmse().output.push_back(recordOf("d1", framesync::MMSE_FRAME_SIZE));
  EXPECT_EQ(errorOf([&] { controller_.process(); }),
            "[AppcontrollerError] Invalid header type : 5");

  AppController broken("engine", "mmse.ini", "vad.ini",
                       [] { return std::make_shared<BrokenPipeConnector>(); });
  broken.launch();
  EXPECT_EQ(errorOf([&] { broken.process(); }),
            "[AppcontrollerError] [AppConnectorError] Pipe read failed. error : end of stream");

  FakeEngines failing;
  failing.fail_index = 1;
  {
    AppController controller("engine", "mmse.ini", "vad.ini", failing.factory());
    EXPECT_EQ(
        errorOf([&] { controller.launch(); }),
        "[AppcontrollerError] MMSE connector launch failed. [AppConnectorError] fork failed.");
    EXPECT_FALSE(controller.isOpen());
    EXPECT_FALSE(controller.process());
    controller.finalize();
    EXPECT_EQ(failing.vad().finalize_count, 1);
  }
}

TEST_F(AppControllerTest, FinalizeStopsBothEnginesAndEmptiesTheQueues) {
  controller_.finalize();
  controller_.launch();
  controller_.addReceiveData(tofFrame());
  for (short i = 1; i <= kDelay + 2; ++i) controller_.addReceiveData(dataFrame(i));
  engineOutput(engines_, 0, {record::kRecordTof, record::kRecordData});
  ASSERT_TRUE(controller_.process());
  EXPECT_GT(controller_.queuedRecords(), 0u);
  controller_.finalize();
  EXPECT_FALSE(controller_.isOpen());
  EXPECT_FALSE(engines_.vad().running);
  EXPECT_FALSE(engines_.mmse().running);
  EXPECT_TRUE(takeMMSE().empty());
  EXPECT_TRUE(takeServer().empty());
  EXPECT_EQ(controller_.queuedRecords(), 0u);
  controller_.finalize();
  EXPECT_FALSE(controller_.process());

  FakeEngines engines;
  AppController controller("engine", "mmse.ini", "vad.ini", engines.factory());
  controller.launch();
  engines.vad().finalize_result = false;
  EXPECT_EQ(errorOf([&] { controller.finalize(); }),
            "[AppcontrollerError] VAD connector finalize failed.");
  engines.vad().finalize_result = true;
}

// Every queue is emptied, but the delay line and the stream state stay: the
// records in the delay line reach the engines afterwards, in the stream they
// were given.
TEST_F(AppControllerTest, ClearDataEmptiesEveryQueueButTheDelayLine) {
  controller_.launch();
  for (short i = 0; i < 2 * kDelay; ++i) controller_.addReceiveData(dataFrame(i));
  engineOutput(engines_, 0, {record::kRecordTof, record::kRecordData});
  ASSERT_TRUE(controller_.process());
  controller_.addReceiveData(dataFrame(18));
  controller_.clearData();
  EXPECT_EQ(controller_.queuedRecords(), 0u);
  EXPECT_TRUE(takeMMSE().empty());
  EXPECT_TRUE(takeServer().empty());
  const std::size_t written = engines_.mmse().written.size();
  ASSERT_TRUE(controller_.process());
  // The record that left the delay line before clearData went with the rest.
  EXPECT_EQ(engines_.mmse().written.size(), written);
  controller_.addReceiveData(dataFrame(19));
  ASSERT_TRUE(controller_.process());
  ASSERT_EQ(engines_.mmse().written.size(), written + 1);
  EXPECT_EQ(engines_.mmse().written.back(), dataFrame(10));
}

// Engines that return nothing: no more input goes to them than they can hold
// in their pipes without a write ever waiting, the caller is asked to hold
// back, and a caller that does not finds every queue bounded.
TEST_F(AppControllerTest, QueuesAreBounded) {
  controller_.launch();
  std::size_t first_refused = 0;
  for (std::size_t i = 1; i <= 1000; ++i) {
    controller_.addReceiveData(dataFrame(1));
    ASSERT_TRUE(controller_.process());
    if (first_refused == 0 && !controller_.canTakeInput()) first_refused = i;
  }
  // The delay line holds nine records back; the bridge's own tof in front of
  // the stream counts as one.
  EXPECT_EQ(first_refused, AppController::INPUT_LIMIT + static_cast<std::size_t>(kDelay) - 1);
  EXPECT_EQ(engines_.mmse().written.size(), AppController::MAX_IN_FLIGHT);

  const std::size_t before = log_.text().size();
  for (std::size_t i = 0; i < 2 * AppController::MAX_QUEUED; ++i) {
    controller_.addReceiveData(dataFrame(1));
  }
  // A voice-activity engine that floods the bridge is bounded too.
  for (std::size_t i = 0; i < 2 * AppController::MAX_QUEUED; ++i) {
    engines_.vad().output.push_back(recordOf("d2", framesync::VAD_FRAME_SIZE));
  }
  ASSERT_TRUE(controller_.process());
  EXPECT_LE(controller_.queuedRecords(),
            2 * AppController::MAX_QUEUED + AppController::MAX_IN_FLIGHT);
  const std::string text = log_.text().substr(before);
  const std::size_t warning = text.find(" WARNING: The engine queue of ");
  EXPECT_NE(warning, std::string::npos) << text;
  EXPECT_EQ(text.find("WARNING", warning + 10), std::string::npos) << text;
}

// A tof and data frames 1 to 529 go in; the engines return the tof and
// frames 1 to 499, so frames 500 to 520 are inside them and 521 to 529 in
// the delay line when the 500th frame handed to the ROS node renews the
// noise model.
TEST_F(AppControllerTest, RenewalRestartsTheEnginesOnTheAveragedNoise) {
  controller_.launch();
  std::vector<int> returned(500, record::kRecordData);
  returned[0] = record::kRecordTof;
  engineOutput(engines_, 0, returned);
  controller_.addReceiveData(tofFrame());
  for (short i = 1; i < 530; ++i) {
    ASSERT_TRUE(controller_.process());
    controller_.addReceiveData(dataFrame(i));
  }
  ASSERT_TRUE(controller_.process());
  EXPECT_EQ(engines_.mmse(0).written.size(), 521u);

  std::vector<ReceiveData> to_ros;
  std::vector<ReceiveData> to_service;
  auto take = [&] {
    ReceiveData frame;
    while (controller_.getMMSEData(frame)) to_service.push_back(frame);
    while (controller_.getServerData(frame)) to_ros.push_back(frame);
  };
  const std::size_t before = log_.text().size();
  take();
  ASSERT_EQ(to_ros.size(), 500u);
  ASSERT_EQ(engines_.launches(), 2u);
  EXPECT_EQ(engines_.vad(0).finalize_count, 1);
  EXPECT_EQ(engines_.mmse(0).finalize_count, 1);
  EXPECT_TRUE(engines_.vad(1).running);
  EXPECT_TRUE(engines_.mmse(1).running);
  const std::string text = log_.text().substr(before);
  EXPECT_NE(text.find(" INFO: renew noize model.\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" DEBUG: clear bufffer size:9\n"), std::string::npos) << text;

  // The new suppressor gets eof, tof, the average of frames 451 to 490 (the
  // newest four noise blocks), then frames 500 to 520 that the old engines
  // still held, then the delay line and the live input.
  ASSERT_TRUE(controller_.process());
  for (short i = 530; i < 540; ++i) {
    controller_.addReceiveData(dataFrame(i));
    ASSERT_TRUE(controller_.process());
  }
  const std::vector<ByteArray>& written = engines_.mmse(1).written;
  ASSERT_EQ(written.size(), 12u + 21u + 10u);
  EXPECT_EQ(written[0], AppController::createNullFrame(record::kRecordEof));
  EXPECT_EQ(written[1], tofFrame());
  for (short f = 0; f < 10; ++f) EXPECT_EQ(written[2 + f], dataFrame(466 + f)) << "frame " << f;
  for (short i = 500; i < 531; ++i) EXPECT_EQ(written[12 + i - 500], dataFrame(i)) << "frame " << i;

  // The new engines' records for the eof, tof and noise reach neither the
  // service nor the ROS node; after them each input frame comes out once.
  std::vector<int> renewed = {record::kRecordEof, record::kRecordTof};
  renewed.resize(2 + 10 + 31, record::kRecordData);
  engineOutput(engines_, 1, renewed);
  // A voice-activity engine drops an eof before its first tof.
  engines_.vad(1).output.pop_front();
  to_ros.clear();
  to_service.clear();
  for (int pass = 0; pass < 5; ++pass) {
    ASSERT_TRUE(controller_.process());
    take();
  }
  ASSERT_EQ(to_ros.size(), 31u);
  ASSERT_EQ(to_service.size(), 31u);
  for (short i = 500; i < 531; ++i) {
    EXPECT_EQ(to_ros[i - 500], dataFrame(i));
    EXPECT_EQ(to_service[i - 500], makeRecord(record::kRecordData, framesync::MMSE_FRAME_SIZE));
  }
}

// The engines have lined up the start of the next utterance behind the
// 500th frame: restarting them now would cut it, so the renewal waits for
// the next try.
TEST_F(AppControllerTest, NoRenewalWhileTheEnginesHaveBegunAnUtterance) {
  controller_.launch();
  std::vector<int> returned(500, record::kRecordData);
  returned[0] = record::kRecordTof;
  returned.push_back(record::kRecordData);
  engineOutput(engines_, 0, returned);
  engines_.vad(0).output.insert(engines_.vad(0).output.end() - 1,
                                makeRecord(record::kRecordStart, framesync::VAD_FRAME_SIZE));
  controller_.addReceiveData(tofFrame());
  for (short i = 1; i < 520; ++i) {
    ASSERT_TRUE(controller_.process());
    controller_.addReceiveData(dataFrame(i));
  }
  ASSERT_TRUE(controller_.process());
  ReceiveData frame;
  std::vector<int> handed;
  while (controller_.getServerData(frame)) handed.push_back(framesync::headerOf(frame));
  ASSERT_EQ(handed.size(), 502u);
  EXPECT_EQ(handed[500], record::kRecordStart);
  EXPECT_EQ(engines_.launches(), 1u);
  EXPECT_NE(log_.text().find("noise model renewal skipped"), std::string::npos) << log_.text();
}

// A record with a type word outside data, start, end, tof and eof is dropped
// as it arrives, with one WARNING line naming the type; the engines get the
// other records, in order.
TEST_F(AppControllerTest, RecordOfUnknownTypeIsDroppedOnArrival) {
  controller_.launch();
  const std::vector<int> bad = {3, 5, 8, 11, -1, 0x7fffffff};
  std::vector<ReceiveData> good = {tofFrame()};
  controller_.addReceiveData(tofFrame());
  for (std::size_t i = 0; i < bad.size(); ++i) {
    controller_.addReceiveData(makeRecord(bad[i], framesync::MMSE_FRAME_SIZE));
    good.push_back(dataFrame(static_cast<short>(i)));
    controller_.addReceiveData(good.back());
  }
  controller_.addReceiveData(ReceiveData(100, 0));
  for (short i = 0; i < 9; ++i) controller_.addReceiveData(dataFrame(100));
  ASSERT_TRUE(controller_.process());
  EXPECT_EQ(std::vector<ByteArray>(engines_.mmse().written), good);
  const std::string text = log_.text();
  for (int type : bad) {
    EXPECT_NE(text.find(" WARNING: Record of unknown type " + std::to_string(type) + " dropped.\n"),
              std::string::npos)
        << text;
  }
  EXPECT_NE(text.find(" WARNING: Record of 100 bytes dropped.\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Invalid header type"), std::string::npos) << text;
}

// Data outside a stream (before any tof, or after an eof) would be dropped by
// the voice-activity engine and nothing would come back: the engines get a
// tof first, which neither output hands on. It is reported once.
TEST_F(AppControllerTest, StreamWithoutTofGetsOneForTheEngines) {
  controller_.launch();
  const ReceiveData eof = AppController::createNullFrame(record::kRecordEof);
  // An eof outside a stream, data, the stream's end, data again; then the
  // delay line's length of frames to push them through.
  const std::vector<ReceiveData> input = {eof, dataFrame(1), dataFrame(2), eof, dataFrame(3)};
  for (const ReceiveData& frame : input) controller_.addReceiveData(frame);
  for (short i = 0; i < 9; ++i) controller_.addReceiveData(dataFrame(4));
  ASSERT_TRUE(controller_.process());
  const std::vector<ByteArray> expected = {tofFrame(), dataFrame(1), dataFrame(2), eof,
                                           tofFrame(), dataFrame(3)};
  EXPECT_EQ(std::vector<ByteArray>(engines_.mmse().written), expected);
  const std::string text = log_.text();
  const std::size_t warning = text.find(" WARNING: Records arrived without a tof");
  EXPECT_NE(warning, std::string::npos) << text;
  EXPECT_EQ(text.find("without a tof", warning + 1 + 30), std::string::npos) << text;

  // The engines return a record for each; the tofs of the bridge's own do
  // not come out.
  engineOutput(engines_, 0, {record::kRecordTof, record::kRecordData,
                             record::kRecordData, record::kRecordEof,
                             record::kRecordTof, record::kRecordData});
  for (int pass = 0; pass < 3; ++pass) ASSERT_TRUE(controller_.process());
  std::vector<int> to_ros;
  ReceiveData frame;
  while (controller_.getServerData(frame)) to_ros.push_back(framesync::headerOf(frame));
  EXPECT_EQ(to_ros, (std::vector<int>{record::kRecordData, record::kRecordData,
                                      record::kRecordEof, record::kRecordData}));
}

TEST(NullFrame, IsTheHeaderAndSilence) {
  ReceiveData expected(framesync::MMSE_FRAME_SIZE, 0);
  expected[0] = 9;
  EXPECT_EQ(AppController::createNullFrame(record::kRecordTof), expected);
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
  ReceiveData frame = makeRecord(record::kRecordData, framesync::HEADER_SIZE);
  const ByteArray payload =
      binary::pack<short>(samples.data(), 160, binary::LITTLE, binary::LITTLE);
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

TEST_F(AppControllerWithEngines, SuppressedAndUtteranceCutRecordsComeOutInStep) {
  AppController controller(engine_, "data/settings/Kavrel.mmse.ini",
                           "data/settings/Kavrel.vad.ini");
  controller.launch();
  std::vector<ReceiveData> input = {makeRecord(record::kRecordTof, framesync::MMSE_FRAME_SIZE)};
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
      marks += header == record::kRecordStart || header == record::kRecordEnd;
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
  controller.finalize();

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
    if (header == record::kRecordStart || header == record::kRecordEnd) {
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
