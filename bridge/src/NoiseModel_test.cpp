/*
 * Drives the noise model with hand-made records and checks block building, averaging, the pace of
 * renewals and clearing. Frames mostly carry one constant sample value, so an expected average can
 * be worked out by hand and compared as a whole frame. The fixture's send() feeds runs of equal
 * frames and reports where renewals fell due, while single marks go straight to add().
 */
#include "NoiseModel.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "FakeAppConnector.h"
#include "LogCapture.h"
#include "RecordTokens.h"
#include "RecordType.h"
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
  return frameOf(record::kRecordData, [value](std::size_t) { return value; });
}

ReceiveData mark(int header) { return makeRecord(header, framesync::MMSE_FRAME_SIZE); }

// Skips the four bytes of the type word that frameOf() puts before the samples.
std::vector<short> samplesOf(const ReceiveData& frame) {
  return binary::unpack<short>(frame.data() + 4, static_cast<int>(frame.size()) - 4, binary::LITTLE,
                               binary::LITTLE);
}

class NoiseModelTest : public ::testing::Test {
 protected:
  // Hands `count` frames to the model as if they went to the ROS node; the
  // number of them after which a renewal was due.
  std::vector<std::size_t> send(std::size_t count, const ReceiveData& frame) {
    std::vector<std::size_t> due;
    // Positions start at 1 and are relative to this call, not to the model's own count: after 1499
    // earlier records, a renewal on the next one is reported as 1.
    for (std::size_t i = 0; i < count; ++i) {
      if (model_.add(frame)) due.push_back(i + 1);
    }
    return due;
  }

  LogCapture log_;
  NoiseModel model_;
};

// Each frame has its own value, 1 to 10, so the average of a single block must return them
// unchanged and in order. Nine frames are still an unfinished block and must not show.
TEST_F(NoiseModelTest, TenNoiseFramesMakeOneBlock) {
  for (short f = 0; f < 9; ++f) model_.add(dataFrame(f + 1));
  // No finished block yet: the average is silence.
  for (const ReceiveData& frame : model_.createAverageNoise()) {
    EXPECT_EQ(frame, dataFrame(0));
  }
  model_.add(dataFrame(10));
  const ReceiveQueue average = model_.createAverageNoise();
  ASSERT_EQ(average.size(), 10u);
  for (short f = 0; f < 10; ++f) EXPECT_EQ(average[f], dataFrame(f + 1));
}

// The block is completed by five frames from before the utterance and five from after it, so
// positions 0 to 4 hold 1 and positions 5 to 9 hold 3. A value of 100 leaking in would shift them.
TEST_F(NoiseModelTest, NoNoiseIsCollectedInsideAnUtterance) {
  send(5, dataFrame(1));
  model_.add(mark(record::kRecordStart));
  send(10, dataFrame(100));
  model_.add(mark(record::kRecordEnd));
  send(5, dataFrame(3));
  const ReceiveQueue average = model_.createAverageNoise();
  for (short f = 0; f < 10; ++f) EXPECT_EQ(average[f], dataFrame(f < 5 ? 1 : 3));
  EXPECT_NE(log_.text().find(" DEBUG: operation header :1\n"), std::string::npos) << log_.text();
}

// Six blocks hold 0, 10, 20, 30, 40 and 50; the newest four sum to 140 and give 35. One more block
// of 60 pushes out the 20, and 180 / 4 gives 45.
TEST_F(NoiseModelTest, AverageUsesTheNewestFourBlocks) {
  for (short block = 0; block < 6; ++block) send(10, dataFrame(block * 10));
  EXPECT_EQ(model_.createAverageNoise()[0], dataFrame((20 + 30 + 40 + 50) / 4));
  // The blocks dropped before stay dropped.
  send(10, dataFrame(60));
  EXPECT_EQ(model_.createAverageNoise()[9], dataFrame((30 + 40 + 50 + 60) / 4));
}

// Over three blocks the first samples sum to -4, 4, -5 and 7, and dividing by 3 gives -1, 1, -1
// and 2. The -5 tells the rules apart: rounding down or to the nearest would both give -2.
TEST_F(NoiseModelTest, AverageTruncatesTowardZero) {
  const short first[] = {-1, 1, -1, 7};
  const short second[] = {-1, 1, -2, 7};
  const short third[] = {-2, 2, -2, -7};
  const short expected[] = {-1, 1, -1, 2};
  for (const short* values : {first, second, third}) {
    send(1, frameOf(record::kRecordData,
                    [values](std::size_t s) { return s < 4 ? values[s] : 0; }));
    // Fills up the block, so that the frame under test is at position 0 of each block.
    send(9, dataFrame(0));
  }
  const ReceiveQueue average = model_.createAverageNoise();
  ASSERT_EQ(average.size(), 10u);
  ASSERT_EQ(average[0].size(), framesync::MMSE_FRAME_SIZE);
  EXPECT_EQ(framesync::headerOf(average[0]), record::kRecordData);
  const std::vector<short> samples = samplesOf(average[0]);
  for (std::size_t s = 0; s < 4; ++s) EXPECT_EQ(samples[s], expected[s]) << "sample " << s;
}

// The second type word has all bits set; it must be reported as an unsigned number, not as -1.
TEST_F(NoiseModelTest, UnknownHeaderIsAnError) {
  for (const auto& bad :
       std::vector<std::pair<uint32_t, std::string>>{{7, "7"}, {0xFFFFFFFFu, "4294967295"}}) {
    const ReceiveData frame = makeRecord(static_cast<int>(bad.first), framesync::MMSE_FRAME_SIZE);
    EXPECT_EQ(errorOf([&] { model_.add(frame); }),
              "[AppcontrollerError] Invalid header type : " + bad.second);
  }
}

TEST_F(NoiseModelTest, RenewalIsDueEvery500thFrameAfterTenDataFrames) {
  EXPECT_EQ(send(1000, dataFrame(1)), (std::vector<std::size_t>{500, 1000}));
}

// The start mark is record 496, so record 500 is the fourth of the utterance. The second end mark
// is record 992, which leaves it among the last ten when record 1000 arrives.
TEST_F(NoiseModelTest, NoRenewalInsideAnUtteranceOrAfterAMark) {
  // The 500th frame falls inside an utterance.
  send(495, dataFrame(1));
  EXPECT_FALSE(model_.add(mark(record::kRecordStart)));
  EXPECT_TRUE(send(4, dataFrame(2)).empty());
  // The 1000th frame follows an utterance end by fewer than ten frames.
  EXPECT_FALSE(model_.add(mark(record::kRecordEnd)));
  EXPECT_TRUE(send(490, dataFrame(1)).empty());
  EXPECT_FALSE(model_.add(mark(record::kRecordEnd)));
  EXPECT_TRUE(send(8, dataFrame(1)).empty());
  EXPECT_FALSE(model_.checkBufferFrame());
  // The next try comes 500 frames later.
  EXPECT_TRUE(send(499, dataFrame(1)).empty());
  // This is record 1500, with only data in the last ten.
  EXPECT_EQ(send(1, dataFrame(1)), std::vector<std::size_t>{1});
}

// After the clear, record 500 finds just five records in the window, so no renewal is due.
TEST_F(NoiseModelTest, ClearDropsTheBlocksButNotTheCount) {
  send(495, dataFrame(5));
  model_.clear();
  EXPECT_EQ(model_.createAverageNoise()[0], dataFrame(0));
  EXPECT_FALSE(model_.checkBufferFrame());
  // The 500th frame is still the 500th: the last ten frames are data again.
  EXPECT_EQ(send(5, dataFrame(1)), std::vector<std::size_t>{});
  // Position 500 of this call is record 1000. Had the count restarted at the clear, the renewal
  // would have come at position 495.
  EXPECT_EQ(send(500, dataFrame(1)), std::vector<std::size_t>{500});
}

}  // namespace
