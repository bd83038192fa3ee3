#include "FbankFeatures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "fbank.h"

namespace {

// Takes the oldest frame through the caller-storage form.
std::vector<double> take_frame(FBANK& fbank) {
  std::vector<double> frame(fbank.get_veclen() + 1);
  fbank.out(frame.data());
  return frame;
}

// A 1 kHz burst filling block 12 exactly: with the suppressor's framing the
// frame centred on block 12 holds all of it, its neighbours half of it.
TEST(FbankFeatures, FrameNIsCentredOnBlockN) {
  FbankFeatures features{FbankOptions()};
  ASSERT_EQ(features.dim(), 24);
  ASSERT_EQ(features.shift(), 160);
  std::vector<short> samples(30 * 160 + 17, 0);
  for (int i = 12 * 160; i < 13 * 160; ++i) {
    samples[i] = static_cast<short>(8000 * std::sin(2 * M_PI * 1000.0 * i / 16000.0));
  }
  FrameSet frames(features.dim());
  features.add_signal(samples, frames);
  ASSERT_EQ(frames.size(), 31u);  // one per started block

  auto total = [&](std::size_t n) {
    double s = 0.0;
    for (int i = 0; i < frames.dim; ++i) s += frames.row(n)[i];
    return s;
  };
  for (std::size_t n = 0; n < frames.size(); ++n) {
    if (n != 12) {
      EXPECT_LT(total(n), total(12)) << n;
    }
  }
  EXPECT_DOUBLE_EQ(total(0), 0.0);  // silence: every channel below 1 reads 0
}

TEST(FbankFeatures, MatchesTheFilterBankOfTheSuppressor) {
  FbankOptions settings;
  FbankFeatures features(settings);
  std::vector<short> samples(10 * 160);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<short>((i * 7919) % 2001 - 1000);
  FrameSet frames(features.dim());
  features.add_signal(samples, frames);
  // The same signal twice gives the same vectors: the stream restarts.
  features.add_signal(samples, frames);
  ASSERT_EQ(frames.size(), 20u);

  FBANK fbank(FbankOptions(), 80);  // 24 channels, 320-sample frames every 160 at 16 kHz
  std::size_t n = 0;
  for (std::size_t b = 0; b < 10; ++b) {
    fbank.in(&samples[b * 160]);
    while (fbank.outnum() > 0) {
      const std::vector<double> frame = take_frame(fbank);
      for (int i = 0; i < 24; ++i) {
        EXPECT_DOUBLE_EQ(frames.row(n)[i], frame[i]);
        EXPECT_DOUBLE_EQ(frames.row(n + 10)[i], frame[i]);
      }
      ++n;
    }
  }
  EXPECT_GT(n, 0u);
}

TEST(FbankFeatures, RejectsAFrameSetOfAnotherDimension) {
  FbankFeatures features{FbankOptions()};
  FrameSet frames(13);
  EXPECT_THROW(features.add_signal(std::vector<short>(320), frames), std::invalid_argument);
}

}  // namespace
