#include "MMSEAppController.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeAppConnector.h"
#include "LogCapture.h"
#include "common.h"

namespace {

const std::size_t kSamples = 160;

// A data frame whose samples are given by `sample(s)`.
template <typename Sample>
ReceiveData frameOf(int header, Sample sample) {
  std::vector<short> samples(kSamples);
  for (std::size_t s = 0; s < kSamples; ++s) samples[s] = static_cast<short>(sample(s));
  ReceiveData frame = binary::pack<int32_t>(header, binary::LITTLE, binary::LITTLE);
  const ByteArray payload =
      binary::pack<short>(samples.data(), kSamples, binary::LITTLE, binary::LITTLE);
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

ReceiveData dataFrame(short value) {
  return frameOf(framesync::HEADER_DATA, [value](std::size_t) { return value; });
}

ReceiveData tofFrame() { return MMSEAppController::createNullFrame(framesync::HEADER_TOF); }

std::vector<short> samplesOf(const ReceiveData& frame) {
  return binary::unpack<short>(frame.data() + 4, static_cast<int>(frame.size()) - 4, binary::LITTLE,
                               binary::LITTLE);
}

std::string errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

class MMSEAppControllerTest : public ::testing::Test {
 protected:
  MMSEAppControllerTest() : controller_(engines_.factory()) {
    controller_.initialize("engine", "mmse.ini", "vad.ini");
  }

  // Hands `count` frames to the noise model as if they went to the ROS node.
  void send(std::size_t count, const ReceiveData& frame) {
    for (std::size_t i = 0; i < count; ++i) controller_.addVADData(frame);
  }

  FakeEngines engines_;
  MMSEAppController controller_;
};

TEST_F(MMSEAppControllerTest, DelayLineHoldsNineFrames) {
  ASSERT_TRUE(controller_.launch());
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

TEST_F(MMSEAppControllerTest, TenNoiseFramesMakeOneBlock) {
  for (short f = 0; f < 9; ++f) controller_.addVADData(dataFrame(f + 1));
  // No finished block yet: the average is silence.
  for (const ReceiveData& frame : controller_.createAverageNoise()) {
    EXPECT_EQ(frame, dataFrame(0));
  }
  controller_.addVADData(dataFrame(10));
  const ReceiveQueue average = controller_.createAverageNoise();
  ASSERT_EQ(average.size(), 10u);
  for (short f = 0; f < 10; ++f) EXPECT_EQ(average[f], dataFrame(f + 1));
}

TEST_F(MMSEAppControllerTest, NoNoiseIsCollectedInsideAnUtterance) {
  send(5, dataFrame(1));
  controller_.addVADData(MMSEAppController::createNullFrame(framesync::HEADER_START));
  send(10, dataFrame(100));
  controller_.addVADData(MMSEAppController::createNullFrame(framesync::HEADER_END));
  send(5, dataFrame(3));
  const ReceiveQueue average = controller_.createAverageNoise();
  for (short f = 0; f < 10; ++f) EXPECT_EQ(average[f], dataFrame(f < 5 ? 1 : 3));
}

TEST_F(MMSEAppControllerTest, AverageUsesTheNewestFourBlocks) {
  for (short block = 0; block < 6; ++block) send(10, dataFrame(block * 10));
  EXPECT_EQ(controller_.createAverageNoise()[0], dataFrame((20 + 30 + 40 + 50) / 4));
  // The blocks dropped before stay dropped.
  send(10, dataFrame(60));
  EXPECT_EQ(controller_.createAverageNoise()[9], dataFrame((30 + 40 + 50 + 60) / 4));
}

TEST_F(MMSEAppControllerTest, AverageTruncatesTowardZero) {
  const short first[] = {-1, 1, -1, 7};
  const short second[] = {-1, 1, -2, 7};
  const short third[] = {-2, 2, -2, -7};
  const short expected[] = {-1, 1, -1, 2};
  for (const short* values : {first, second, third}) {
    send(1, frameOf(framesync::HEADER_DATA,
                    [values](std::size_t s) { return s < 4 ? values[s] : 0; }));
    send(9, dataFrame(0));
  }
  const ReceiveQueue average = controller_.createAverageNoise();
  ASSERT_EQ(average.size(), 10u);
  ASSERT_EQ(average[0].size(), framesync::MMSE_FRAME_SIZE);
  EXPECT_EQ(framesync::headerOf(average[0]), framesync::HEADER_DATA);
  const std::vector<short> samples = samplesOf(average[0]);
  for (std::size_t s = 0; s < 4; ++s) EXPECT_EQ(samples[s], expected[s]) << "sample " << s;
}

TEST_F(MMSEAppControllerTest, UnknownHeaderIsAnError) {
  for (const auto& bad :
       std::vector<std::pair<uint32_t, std::string>>{{7, "7"}, {0xFFFFFFFFu, "4294967295"}}) {
    const ReceiveData frame = makeRecord(static_cast<int>(bad.first), framesync::MMSE_FRAME_SIZE);
    EXPECT_EQ(errorOf([&] { controller_.addVADData(frame); }),
              "[AppcontrollerError] Invalid header type : " + bad.second);
  }
}

TEST_F(MMSEAppControllerTest, NullFrameIsTheHeaderAndSilence) {
  ReceiveData expected(framesync::MMSE_FRAME_SIZE, 0);
  expected[0] = 9;
  EXPECT_EQ(MMSEAppController::createNullFrame(framesync::HEADER_TOF), expected);
}

// What the engines return for `records` input records of the speech service
// or the bridge, as the fakes hand it out: a suppressor record or a
// voice-activity record of the same type for each.
void engineOutput(FakeEngines& engines, std::size_t launch, const std::vector<int>& headers) {
  for (int header : headers) {
    engines.mmse(launch).output.push_back(makeRecord(header, framesync::MMSE_FRAME_SIZE));
    engines.vad(launch).output.push_back(makeRecord(header, framesync::VAD_FRAME_SIZE));
  }
}

// A tof and data frames 1 to 529 go in; the engines return the tof and
// frames 1 to 499, so frames 500 to 520 are inside them and 521 to 529 in
// the delay line when the 500th frame handed to the ROS node renews the
// noise model.
TEST_F(MMSEAppControllerTest, RenewalRestartsTheEnginesOnTheAveragedNoise) {
  ASSERT_TRUE(controller_.launch());
  std::vector<int> returned(500, framesync::HEADER_DATA);
  returned[0] = framesync::HEADER_TOF;
  engineOutput(engines_, 0, returned);
  LogCapture log;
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
  take();
  ASSERT_EQ(to_ros.size(), 500u);
  ASSERT_EQ(engines_.launches(), 2u);
  EXPECT_EQ(engines_.vad(0).finalize_count, 1);
  EXPECT_EQ(engines_.mmse(0).finalize_count, 1);
  EXPECT_TRUE(engines_.vad(1).running);
  EXPECT_TRUE(engines_.mmse(1).running);
  const std::string text = log.text();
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
  EXPECT_EQ(written[0], MMSEAppController::createNullFrame(framesync::HEADER_EOF));
  EXPECT_EQ(written[1], tofFrame());
  for (short f = 0; f < 10; ++f) EXPECT_EQ(written[2 + f], dataFrame(466 + f)) << "frame " << f;
  for (short i = 500; i < 531; ++i) EXPECT_EQ(written[12 + i - 500], dataFrame(i)) << "frame " << i;

  // The new engines' records for the eof, tof and noise reach neither the
  // service nor the ROS node; after them each input frame comes out once.
  std::vector<int> renewed = {framesync::HEADER_EOF, framesync::HEADER_TOF};
  renewed.resize(2 + 10 + 31, framesync::HEADER_DATA);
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
    EXPECT_EQ(to_service[i - 500], makeRecord(framesync::HEADER_DATA, framesync::MMSE_FRAME_SIZE));
  }
}

// The engines have lined up the start of the next utterance behind the
// 500th frame: restarting them now would cut it, so the renewal waits for
// the next try.
TEST_F(MMSEAppControllerTest, NoRenewalWhileTheEnginesHaveBegunAnUtterance) {
  ASSERT_TRUE(controller_.launch());
  std::vector<int> returned(500, framesync::HEADER_DATA);
  returned[0] = framesync::HEADER_TOF;
  returned.push_back(framesync::HEADER_DATA);
  engineOutput(engines_, 0, returned);
  engines_.vad(0).output.insert(engines_.vad(0).output.end() - 1,
                                makeRecord(framesync::HEADER_START, framesync::VAD_FRAME_SIZE));
  LogCapture log;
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
  EXPECT_EQ(handed[500], framesync::HEADER_START);
  EXPECT_EQ(engines_.launches(), 1u);
  EXPECT_NE(log.text().find("noise model renewal skipped"), std::string::npos) << log.text();
}

TEST_F(MMSEAppControllerTest, NoRenewalInsideAnUtteranceOrAfterAMark) {
  ASSERT_TRUE(controller_.launch());
  // The 500th frame falls inside an utterance.
  send(495, dataFrame(1));
  controller_.addVADData(MMSEAppController::createNullFrame(framesync::HEADER_START));
  send(4, dataFrame(2));
  // The 1000th frame follows an utterance end by fewer than ten frames.
  controller_.addVADData(MMSEAppController::createNullFrame(framesync::HEADER_END));
  send(490, dataFrame(1));
  controller_.addVADData(MMSEAppController::createNullFrame(framesync::HEADER_END));
  send(8, dataFrame(1));
  EXPECT_EQ(engines_.launches(), 1u);
  EXPECT_FALSE(controller_.checkBufferFrame());
  // The next try comes 500 frames later.
  send(499, dataFrame(1));
  EXPECT_EQ(engines_.launches(), 1u);
  send(1, dataFrame(1));
  EXPECT_EQ(engines_.launches(), 2u);
}

TEST_F(MMSEAppControllerTest, ClearDataDropsTheNoiseModelButNotTheDelayLine) {
  ASSERT_TRUE(controller_.launch());
  send(10, dataFrame(5));
  for (short i = 0; i < 9; ++i) controller_.addReceiveData(dataFrame(i));
  controller_.clearData();
  EXPECT_EQ(controller_.createAverageNoise()[0], dataFrame(0));
  EXPECT_FALSE(controller_.checkBufferFrame());
  controller_.addReceiveData(dataFrame(9));
  ASSERT_TRUE(controller_.process());
  // The stream had no tof: the engines get one of the bridge's own first.
  ASSERT_EQ(engines_.mmse().written.size(), 2u);
  EXPECT_EQ(engines_.mmse().written[0], tofFrame());
  EXPECT_EQ(engines_.mmse().written[1], dataFrame(0));
}

// A record with a type word outside data, start, end, tof and eof is dropped
// as it arrives, with one WARNING line naming the type; the engines get the
// other records, in order.
TEST_F(MMSEAppControllerTest, RecordOfUnknownTypeIsDroppedOnArrival) {
  ASSERT_TRUE(controller_.launch());
  LogCapture log;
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
  const std::string text = log.text();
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
TEST_F(MMSEAppControllerTest, StreamWithoutTofGetsOneForTheEngines) {
  ASSERT_TRUE(controller_.launch());
  LogCapture log;
  const ReceiveData eof = MMSEAppController::createNullFrame(framesync::HEADER_EOF);
  // An eof outside a stream, data, the stream's end, data again; then the
  // delay line's length of frames to push them through.
  const std::vector<ReceiveData> input = {eof, dataFrame(1), dataFrame(2), eof, dataFrame(3)};
  for (const ReceiveData& frame : input) controller_.addReceiveData(frame);
  for (short i = 0; i < 9; ++i) controller_.addReceiveData(dataFrame(4));
  ASSERT_TRUE(controller_.process());
  const std::vector<ByteArray> expected = {tofFrame(), dataFrame(1), dataFrame(2), eof,
                                           tofFrame(), dataFrame(3)};
  EXPECT_EQ(std::vector<ByteArray>(engines_.mmse().written), expected);
  const std::string text = log.text();
  const std::size_t warning = text.find(" WARNING: Records arrived without a tof");
  EXPECT_NE(warning, std::string::npos) << text;
  EXPECT_EQ(text.find("without a tof", warning + 1 + 30), std::string::npos) << text;

  // The engines return a record for each; the tofs of the bridge's own do
  // not come out.
  engineOutput(engines_, 0, {framesync::HEADER_TOF, framesync::HEADER_DATA,
                             framesync::HEADER_DATA, framesync::HEADER_EOF,
                             framesync::HEADER_TOF, framesync::HEADER_DATA});
  for (int pass = 0; pass < 3; ++pass) ASSERT_TRUE(controller_.process());
  std::vector<int> to_ros;
  ReceiveData frame;
  while (controller_.getServerData(frame)) to_ros.push_back(framesync::headerOf(frame));
  EXPECT_EQ(to_ros, (std::vector<int>{framesync::HEADER_DATA, framesync::HEADER_DATA,
                                      framesync::HEADER_EOF, framesync::HEADER_DATA}));
}

}  // namespace
