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
  for (short i = 1; i <= 9; ++i) {
    controller_.addReceiveData(dataFrame(i));
    ASSERT_TRUE(controller_.process());
  }
  EXPECT_TRUE(engines_.mmse().written.empty());
  controller_.addReceiveData(dataFrame(10));
  ASSERT_TRUE(controller_.process());
  ASSERT_EQ(engines_.mmse().written.size(), 1u);
  EXPECT_EQ(engines_.mmse().written[0], dataFrame(1));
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

// Frames 0 to 499 go through the engines and on to the ROS node, all of them
// non-speech; the 500th renews the noise model.
TEST_F(MMSEAppControllerTest, RenewalRestartsTheEnginesOnTheAveragedNoise) {
  ASSERT_TRUE(controller_.launch());
  for (int i = 0; i < 500; ++i) {
    engines_.mmse(0).output.push_back(makeRecord(framesync::HEADER_DATA, 324));
    engines_.vad(0).output.push_back(makeRecord(framesync::HEADER_DATA, 104));
  }
  LogCapture log;
  std::size_t handed = 0;
  for (short i = 0; i < 509; ++i) {
    controller_.addReceiveData(dataFrame(i));
    ASSERT_TRUE(controller_.process());
    ReceiveData frame;
    while (controller_.getServerData(frame)) {
      EXPECT_EQ(frame, dataFrame(static_cast<short>(handed)));
      ++handed;
    }
  }
  ASSERT_EQ(handed, 500u);
  ASSERT_EQ(engines_.launches(), 2u);
  EXPECT_EQ(engines_.vad(0).finalize_count, 1);
  EXPECT_EQ(engines_.mmse(0).finalize_count, 1);
  EXPECT_TRUE(engines_.vad(1).running);
  EXPECT_TRUE(engines_.mmse(1).running);
  const std::string text = log.text();
  EXPECT_NE(text.find(" INFO: renew noize model.\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" DEBUG: clear bufffer size:9\n"), std::string::npos) << text;

  // The frames that waited in the delay line are gone; the new suppressor
  // gets eof, tof, the average of frames 460 to 499, then the live input.
  for (short i = 509; i < 530; ++i) {
    controller_.addReceiveData(dataFrame(i));
    ASSERT_TRUE(controller_.process());
  }
  const std::vector<ByteArray>& written = engines_.mmse(1).written;
  ASSERT_GE(written.size(), 14u);
  EXPECT_EQ(written[0], MMSEAppController::createNullFrame(framesync::HEADER_EOF));
  EXPECT_EQ(written[1], MMSEAppController::createNullFrame(framesync::HEADER_TOF));
  for (short f = 0; f < 10; ++f) EXPECT_EQ(written[2 + f], dataFrame(475 + f)) << "frame " << f;
  EXPECT_EQ(written[12], dataFrame(509));
  EXPECT_EQ(written[13], dataFrame(510));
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
  ASSERT_EQ(engines_.mmse().written.size(), 1u);
  EXPECT_EQ(engines_.mmse().written[0], dataFrame(0));
}

}  // namespace
