#include "fbank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "DspTestSupport.h"

namespace {

const double kLogEnergyFloor = std::log(9.313225746154785e-10);

std::vector<short> random_signal(int length, int amplitude, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> sample(-amplitude, amplitude);
  std::vector<short> x(length);
  for (short& v : x) v = static_cast<short>(sample(rng));
  return x;
}

// Takes the oldest frame through the caller-storage form.
std::vector<double> take_frame(FBANK& fbank) {
  std::vector<double> frame(fbank.get_veclen() + 1);
  fbank.out(frame.data());
  return frame;
}

TEST(FbankLayoutTest, BinMapAndWeightsOfASmallBank) {
  // Two channels between 1 and 6 kHz over a 32-point transform at 16 kHz;
  // reference values from an independent evaluation of the mel layout.
  FBANK fbank(FbankInSamples(2, 32, 16, 16000, 1000.0, 6000.0, 0.0), 0);
  EXPECT_EQ(fbank.get_fftlen(), 32);
  EXPECT_EQ(fbank.get_lowbin(), 3);
  EXPECT_EQ(fbank.get_highbin(), 11);
  const std::vector<int> map = {-1, -1, -1, 0, 1, 1, 1, 1, 2, 2, 2, 2, -1, -1, -1, -1};
  const std::vector<double> weight = {0,
                                      0,
                                      0,
                                      0.436019674655669,
                                      0.988048459204322,
                                      0.616408056354061,
                                      0.298834151034065,
                                      0.0215750456606942,
                                      0.775538553277161,
                                      0.554398973504744,
                                      0.353577384208658,
                                      0.169652365312507,
                                      0,
                                      0,
                                      0,
                                      0};
  EXPECT_EQ(fbank.get_binmap(), map);
  ASSERT_EQ(fbank.get_binweight().size(), weight.size());
  for (std::size_t k = 0; k < weight.size(); ++k) {
    EXPECT_NEAR(fbank.get_binweight()[k], weight[k], 1e-12) << k;
  }
}

TEST(FbankLayoutTest, TransformLengthAndCutoffBins) {
  struct Case {
    int winlen, smpfreq;
    double low, high;
    int fftlen, lowbin, highbin;
  };
  const Case cases[] = {
      {400, 16000, 0.0, 8000.0, 512, 1, 255},    // full band: bin 0 and Nyquist unused
      {320, 16000, 0.0, 20000.0, 512, 1, 255},   // high cut-off beyond Nyquist
      {200, 8000, 300.0, 3400.0, 256, 11, 108},  // (int)(11.1), (int)(108.3)
      {256, 16000, 0.0, 8000.0, 256, 1, 127},   {1, 16000, 0.0, 8000.0, 1, 1, -1},
  };
  for (const Case& c : cases) {
    FBANK fbank(FbankInSamples(24, c.winlen, 160, c.smpfreq, c.low, c.high, 0.97), 0);
    EXPECT_EQ(fbank.get_fftlen(), c.fftlen) << c.winlen;
    EXPECT_EQ(fbank.get_lowbin(), c.lowbin) << c.winlen;
    EXPECT_EQ(fbank.get_highbin(), c.highbin) << c.winlen;
  }
}

// Frame n covers input samples n*S - u .. n*S - u + W - 1 and appears once
// ceil((W - u) / S) blocks have arrived; flush completes the rest.
TEST(FbankTimingTest, FramesFollowTheBufferTimingOverAGrid) {
  struct Case {
    int winlen, shiftlen, zeropad, first_frame_block;
  };
  const Case cases[] = {
      {400, 160, 120, 2},  // B = 440
      {320, 160, 80, 2},  {400, 160, 0, 3}, {160, 160, 0, 1},
      {256, 80, 88, 3},   {100, 160, 0, 1}, {1, 1, 0, 1},
  };
  const int blocks = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "W=" << c.winlen << " S=" << c.shiftlen << " u=" << c.zeropad);
    FBANK fbank(FbankInSamples(4, c.winlen, c.shiftlen, 16000, 0.0, 8000.0, 0.0), c.zeropad);
    const std::vector<short> x = random_signal(blocks * c.shiftlen, 3000, 11);
    for (int b = 0; b < blocks; ++b) {
      fbank.in(&x[b * c.shiftlen]);
      EXPECT_EQ(fbank.outnum(), std::max(0, b + 2 - c.first_frame_block)) << "block " << b;
    }
    fbank.flush();
    ASSERT_EQ(fbank.outnum(), blocks);
    fbank.flush();  // the zero blocks of the first flush are owed frames too
    EXPECT_EQ(fbank.outnum(), blocks + c.first_frame_block - 1);

    for (int n = 0; n < blocks; ++n) {
      double energy = 0.0;
      for (int i = 0; i < c.winlen; ++i) {
        const int p = n * c.shiftlen - c.zeropad + i;
        const double sample = p >= 0 && p < static_cast<int>(x.size()) ? x[p] : 0.0;
        const double w = c.winlen > 1
                             ? 0.54 - 0.46 * std::cos(i * 6.28318530717959 / (c.winlen - 1))
                             : 0.54 - 0.46;
        const double y = sample * w;
        energy += y * y;
      }
      const std::vector<double> frame = take_frame(fbank);
      ASSERT_EQ(frame.size(), 5u);
      // The window is built with the 2*pi constant 6.28318530717959; the frame's sum is taken in
      // interleaved partial sums, so it differs from this in-order one by rounding alone.
      if (energy > 0) {
        EXPECT_NEAR(frame[4], std::log(energy), 1e-13) << n;
      } else {
        EXPECT_EQ(frame[4], kLogEnergyFloor) << n;
      }
    }
  }
}

// Every channel against the definition evaluated directly: pre-emphasis, Hamming window, DFT in
// long double, bin magnitudes split between the two channels of each bin by the layout's weights,
// clamped at 1, natural logarithm. Layouts with channels that take no bin of their own included;
// the bank takes the magnitudes' roots to single precision, hence the tolerance.
TEST(FbankValueTest, ChannelsMatchTheDefinition) {
  struct Case {
    int channels, winlen, smpfreq;
    double low, high, preemp;
  };
  const Case cases[] = {
      {20, 320, 16000, 0.0, 8000.0, 0.98},   // the voice-activity engine's bank
      {80, 320, 16000, 0.0, 8000.0, 0.98},   // the suppressor's: low channels without bins
      {40, 200, 8000, 300.0, 3400.0, 0.97},  // band-limited
      {2, 32, 16000, 1000.0, 6000.0, 0.0},
      {23, 400, 16000, 0.0, 8000.0, 0.97},   // channels in fours and three more
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.channels << " channels, W=" << c.winlen);
    FBANK fbank(FbankInSamples(c.channels, c.winlen, c.winlen, c.smpfreq, c.low, c.high, c.preemp),
                0);
    const std::vector<short> x = random_signal(c.winlen, 12000, 21);
    fbank.in(x);
    const std::vector<double> frame = take_frame(fbank);

    const int n = fbank.get_fftlen();
    std::vector<long double> y(n, 0.0L);
    for (int i = 0; i < c.winlen; ++i) {
      const double w = 0.54 - 0.46 * std::cos(i * 6.28318530717959 / (c.winlen - 1));
      y[i] = (x[i] - c.preemp * (i > 0 ? x[i - 1] : x[0])) * static_cast<long double>(w);
    }
    std::vector<long double> sums(c.channels + 1, 0.0L);
    const long double two_pi = 6.283185307179586476925286766559L;
    for (int k = 1; k < n / 2; ++k) {
      const int upper = fbank.get_binmap()[k];
      if (upper < 0) continue;
      long double re = 0, im = 0;
      for (int t = 0; t < n; ++t) {
        const long double angle = two_pi * ((static_cast<long long>(k) * t) % n) / n;
        re += y[t] * std::cos(angle);
        im -= y[t] * std::sin(angle);
      }
      const long double v = std::sqrt(re * re + im * im);
      const double weight = fbank.get_binweight()[k];
      if (upper > 0) sums[upper - 1] += v * weight;
      sums[upper] += v * (1.0L - weight);
    }
    for (int j = 0; j < c.channels; ++j) {
      const double want = std::log(static_cast<double>(std::max(sums[j], 1.0L)));
      EXPECT_NEAR(frame[j], want, 1e-6) << "channel " << j;
    }
  }
}

TEST(FbankValueTest, SilentFrameGivesEnergyFloorAndZeroChannels) {
  FBANK fbank(FbankInSamples(24, 400, 160, 16000, 0.0, 8000.0, 0.97), 120);
  const std::vector<short> zeros(160, 0);
  fbank.in(zeros);
  fbank.in(zeros);
  ASSERT_EQ(fbank.outnum(), 1);
  const std::vector<double> frame = take_frame(fbank);
  EXPECT_EQ(frame[24], kLogEnergyFloor);
  for (int j = 0; j < 24; ++j) EXPECT_EQ(frame[j], 0.0) << j;
}

TEST(FbankValueTest, ChannelSumsBelowOneGiveExactlyZero) {
  // One unit sample at the window's edge: every bin magnitude is 0.08.
  FBANK fbank(FbankInSamples(24, 400, 400, 16000, 0.0, 8000.0, 0.0), 0);
  std::vector<short> x(400, 0);
  x[0] = 1;
  fbank.in(x);
  const std::vector<double> frame = take_frame(fbank);
  EXPECT_NEAR(frame[24], std::log(0.08 * 0.08), 1e-12);
  int zeros = 0;
  for (int j = 0; j < 24; ++j) {
    EXPECT_GE(frame[j], 0.0) << j;
    zeros += frame[j] == 0.0;
  }
  EXPECT_GT(zeros, 12);  // the narrow low channels sum to less than one
}

TEST(FbankValueTest, ChannelsSumMagnitudesNotPowers) {
  // Doubling the input adds ln 2 to every channel and ln 4 to the energy.
  const std::vector<short> x = random_signal(400, 8000, 3);
  std::vector<short> twice(x);
  for (short& v : twice) v = static_cast<short>(2 * v);
  FBANK a(FbankInSamples(24, 400, 400, 16000, 0.0, 8000.0, 0.97), 0);
  FBANK b(FbankInSamples(24, 400, 400, 16000, 0.0, 8000.0, 0.97), 0);
  a.in(x);
  b.in(twice);
  const std::vector<double> fa = take_frame(a), fb = take_frame(b);
  for (int j = 0; j < 24; ++j) {
    ASSERT_GT(fa[j], 0.0);
    EXPECT_NEAR(fb[j] - fa[j], std::log(2.0), 1e-9) << j;
  }
  EXPECT_NEAR(fb[24] - fa[24], std::log(4.0), 1e-9);
}

// Without the energy the channels are the same to the bit, the energy's place 0.
TEST(FbankValueTest, WithoutTheEnergyTheChannelsStayTheSame) {
  const std::vector<short> x = random_signal(160 * 12, 8000, 4);
  FBANK with(FbankInSamples(24, 320, 160, 16000, 0.0, 8000.0, 0.97), 80);
  FBANK without(FbankInSamples(24, 320, 160, 16000, 0.0, 8000.0, 0.97), 80);
  without.keep_energy(false);
  int frames = 0;
  for (int b = 0; b < 12; ++b) {
    with.in(&x[b * 160]);
    without.in(&x[b * 160]);
    ASSERT_EQ(with.outnum(), without.outnum());
    while (with.outnum() > 0) {
      const std::vector<double> a = take_frame(with), c = take_frame(without);
      EXPECT_EQ(std::vector<double>(a.begin(), a.begin() + 24),
                std::vector<double>(c.begin(), c.begin() + 24));
      EXPECT_NE(a[24], 0.0);
      EXPECT_EQ(c[24], 0.0);
      ++frames;
    }
  }
  EXPECT_GT(frames, 8);
}

TEST(FbankStateTest, ClearRestartsTheStream) {
  const std::vector<short> x = random_signal(160 * 6, 5000, 5);
  FBANK fbank(FbankInSamples(24, 400, 160, 16000, 0.0, 8000.0, 0.97), 120);
  std::vector<std::vector<double>> first;
  for (int pass = 0; pass < 2; ++pass) {
    for (int b = 0; b < 6; ++b) fbank.in(&x[b * 160]);
    fbank.flush();
    ASSERT_EQ(fbank.outnum(), 6);
    for (int n = 0; n < 6; ++n) {
      if (pass == 0) {
        first.push_back(take_frame(fbank));
      } else {
        EXPECT_EQ(take_frame(fbank), first[n]) << n;
      }
    }
    fbank.in(&x[0]);  // leftovers that clear must discard
    fbank.clear();
    EXPECT_EQ(fbank.outnum(), 0);
  }
}

TEST(FbankStateTest, RejectsUnusableLengthsAndMisuse) {
  struct Case {
    int zeropad, winlen, shiftlen, smpfreq;
  };
  const Case cases[] = {{0, 0, 160, 16000},
                        {0, 400, 0, 16000},
                        {-1, 400, 160, 16000},
                        {400, 400, 160, 16000},
                        {0, 400, 160, 0}};
  for (const Case& c : cases) {
    EXPECT_THROW(
        FBANK(FbankInSamples(24, c.winlen, c.shiftlen, c.smpfreq, 0.0, 8000.0, 0.97), c.zeropad),
        std::invalid_argument);
  }
  FBANK fbank(FbankInSamples(24, 400, 160, 16000, 0.0, 8000.0, 0.97), 0);
  EXPECT_THROW(fbank.in(std::vector<short>(159)), std::invalid_argument);
  EXPECT_THROW(take_frame(fbank), std::out_of_range);
  EXPECT_EQ(fbank.outnum(), 0);
}

}  // namespace
