#include "QIROVAD_vad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string drain(FRAME_VAD_POW& vad) {
  std::string s;
  while (vad.outnum() > 0) s += vad.out() ? '1' : '0';
  return s;
}

std::string drain(FRAME_VAD_GMM& vad) {
  std::string s;
  while (vad.outnum() > 0) s += vad.out() ? '1' : '0';
  return s;
}

TEST(FrameVadPowTest, InitialBatchThenStrictTest) {
  FRAME_VAD_POW vad(8.0, 3, 10);
  vad.in(10);
  vad.in(10);
  EXPECT_EQ(vad.outnum(), 0);
  vad.in(40);
  EXPECT_DOUBLE_EQ(vad.get_noise_level(), 20.0);
  EXPECT_EQ(drain(vad), "001");  // 40 >= 28

  // Exactly level + threshold: speech in the initial batch (>=), not later (>).
  FRAME_VAD_POW edge(8.0, 2, 10);
  edge.in(0);
  edge.in(16);  // level 8
  edge.in(16);
  edge.in(16.5);
  EXPECT_EQ(drain(edge), "0101");
}

// The owner skips the mixture models for a frame already known to be quiet: known only once its
// decision is queued, and then it must agree with that decision.
TEST(FrameVadPowTest, LastFrameIsQuietOnlyOnceDecidedNonSpeech) {
  FRAME_VAD_POW vad(8.0, 3, 10);
  const double powers[] = {10, 0, 40, 20, 29, 24.6, NAN};
  // Frames 0 and 1 wait for the batch (level 50/3), which frame 2 decides as speech; later
  // frames are tested against 50/3 + 8 = 24.67 with a strict >. A NaN power is never speech.
  const bool quiet[] = {false, false, false, true, false, true, true};
  const char* decided[] = {"", "", "001", "0", "1", "0", "0"};
  for (int k = 0; k < 7; ++k) {
    vad.in(powers[k]);
    EXPECT_EQ(vad.last_is_quiet(), quiet[k]) << k;
    EXPECT_EQ(drain(vad), decided[k]) << k;
  }
  FRAME_VAD_POW batch(8.0, 2, 10);
  batch.in(30);
  EXPECT_FALSE(batch.last_is_quiet());  // undecided yet, though it will be quiet
  batch.in(0);                          // level 15: "10"
  EXPECT_TRUE(batch.last_is_quiet());
  batch.in(24);
  EXPECT_FALSE(batch.last_is_quiet());
  batch.in(22);
  EXPECT_TRUE(batch.last_is_quiet());
  EXPECT_EQ(drain(batch), "1010");
  batch.reset();
  EXPECT_FALSE(batch.last_is_quiet());
}

TEST(FrameVadPowTest, ShortStreamIsDecidedAtFlush) {
  FRAME_VAD_POW vad(4.0, 5, 10);
  vad.flush();  // no frame: nothing to decide
  EXPECT_EQ(vad.outnum(), 0);
  vad.in(10);
  vad.in(20);
  EXPECT_EQ(vad.outnum(), 0);
  vad.flush();  // level 15
  EXPECT_EQ(drain(vad), "01");

  FRAME_VAD_POW full(4.0, 2, 10);
  full.in(10);
  full.in(20);
  full.in(30);
  full.flush();  // the initial length was reached: nothing more
  EXPECT_EQ(drain(full), "011");
}

TEST(FrameVadPowTest, ZeroInitialLengthTestsAgainstZeroLevel) {
  FRAME_VAD_POW vad(1.0, 0, 10);
  vad.in(1.0);
  vad.in(1.5);
  EXPECT_EQ(drain(vad), "01");
}

TEST(FrameVadPowTest, SequentialNoiseEstimateUsesTheLastHNoiseFrames) {
  // Threshold high enough that every frame is noise.
  FRAME_VAD_POW vad(100.0, 1, 2);
  const double powers[] = {10, 20, 30, 40};
  const double levels[] = {10, 10, 25, 35};  // changes once a third noise frame is settled
  for (int k = 0; k < 4; ++k) {
    vad.in(powers[k]);
    vad.in_noise(powers[k]);
    ASSERT_EQ(vad.outnum(), 1);
    vad.renew_noise(!vad.out());
    EXPECT_DOUBLE_EQ(vad.get_noise_level(), levels[k]) << k;
  }
}

// The level once every power has been settled as noise (the first is also the
// initial level, L = 1): the history's last H values, by the chosen statistic.
struct LevelCase {
  int history;
  FRAME_VAD_POW::Statistic statistic;
  std::vector<double> powers;
  double level;
};

TEST(FrameVadPowTest, LevelIsTheMeanOrTheMedianOfTheLastHNoisePowers) {
  using Statistic = FRAME_VAD_POW::Statistic;
  const std::vector<LevelCase> cases = {
      {3, Statistic::kMedian, {10, 20, 90, 30}, 30},      // odd H: the middle of 20 90 30
      {3, Statistic::kMean, {10, 20, 90, 30}, 140.0 / 3},  // one loud frame pulls the mean up
      {4, Statistic::kMedian, {10, 40, 20, 90, 30}, 35},  // even H: the two middle values' mean
      {4, Statistic::kMean, {10, 40, 20, 90, 30}, 45},
      {2, Statistic::kMedian, {5, 1, 3}, 2},                // two values: median and mean agree
      {1, Statistic::kMedian, {5, 8, 6}, 6},                // the newest alone
      {3, Statistic::kMedian, {7, 8, 9}, 7},                // not above H yet: the initial level
      {5, Statistic::kMedian, {0, 0, -3, 7, 7, 0, 0}, 0},  // ties and negative powers
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "H " << c.history << ", median "
                                    << (c.statistic == Statistic::kMedian) << ", powers "
                                    << testing::PrintToString(c.powers));
    FRAME_VAD_POW vad(1000.0, 1, c.history, c.statistic);  // every frame is noise
    for (double power : c.powers) {
      vad.in(power);
      vad.in_noise(power);
      ASSERT_EQ(vad.outnum(), 1);
      vad.renew_noise(!vad.out());
    }
    EXPECT_DOUBLE_EQ(vad.get_noise_level(), c.level);
  }
}

// The median follows a long stream in which values come and go (ties, speech
// candidates that never join) exactly as the median of the last H noise powers.
TEST(FrameVadPowTest, MedianFollowsTheLastHNoisePowersOverALongStream) {
  for (int history : {1, 4, 5, 80}) {
    SCOPED_TRACE(testing::Message() << "H " << history);
    FRAME_VAD_POW vad(1000.0, 1, history, FRAME_VAD_POW::Statistic::kMedian);
    std::mt19937 rng(history);
    std::uniform_int_distribution<int> value(-20, 20);  // few values: many ties
    std::vector<double> noise;
    for (int frame = 0; frame < 3000; ++frame) {
      const double power = value(rng) * 0.5;
      vad.in(power);
      vad.in_noise(power);
      ASSERT_EQ(vad.outnum(), 1);
      vad.out();
      const bool is_noise = frame == 0 || rng() % 4 != 0;
      vad.renew_noise(is_noise);
      if (is_noise) noise.push_back(power);
      if (static_cast<int>(noise.size()) <= history) continue;
      std::vector<double> last(noise.end() - history, noise.end());
      std::sort(last.begin(), last.end());
      const double expected = history % 2 ? last[history / 2]
                                          : 0.5 * (last[history / 2 - 1] + last[history / 2]);
      ASSERT_EQ(vad.get_noise_level(), expected) << "frame " << frame;
    }
  }
}

TEST(FrameVadPowTest, SpeechCandidatesAreConsumedWithoutJoiningTheHistory) {
  FRAME_VAD_POW vad(0.0, 1, 1);
  vad.in(5);              // level 5
  vad.renew_noise(true);  // no candidate: nothing happens
  vad.in_noise(100);
  vad.in_noise(7);
  vad.in_noise(9);
  vad.renew_noise(false);  // 100 is dropped
  vad.renew_noise(true);   // history 7: not above H yet
  EXPECT_DOUBLE_EQ(vad.get_noise_level(), 5.0);
  vad.renew_noise(true);  // history 7 9 -> 9
  EXPECT_DOUBLE_EQ(vad.get_noise_level(), 9.0);

  vad.reset();
  EXPECT_DOUBLE_EQ(vad.get_noise_level(), 0.0);
  vad.renew_noise(true);  // candidates were emptied
  vad.in(3);
  EXPECT_DOUBLE_EQ(vad.get_noise_level(), 3.0);  // a new initial batch
  EXPECT_EQ(drain(vad), "1");
}

// Lengths far beyond any stream cost no memory up front: the queues grow as
// decisions arrive.
TEST(FrameVadPowTest, HugeLengthsStillConstructAndDecide) {
  FRAME_VAD_POW vad(8.0, INT_MAX, INT_MAX);
  for (int k = 0; k < 1000; ++k) vad.in(k % 2 == 0 ? 10.0 : 40.0);
  vad.flush();
  EXPECT_EQ(vad.outnum(), 1000);
  EXPECT_EQ(drain(vad).substr(0, 4), "0101");  // level 25: 10 < 33 <= 40
}

TEST(FrameVadPowTest, Misuse) {
  EXPECT_THROW(FRAME_VAD_POW(8.0, 10, 0), std::invalid_argument);
  FRAME_VAD_POW vad(8.0, 10, 1);
  EXPECT_THROW(vad.out(), std::out_of_range);
}

// One-dimensional single-Gaussian model.
GMM gaussian(double mean, double variance) {
  GMM gmm(1, 1);
  gmm.set_bweight(0, 0.0);
  gmm.set_mean(0, &mean);
  gmm.set_variance(0, &variance);
  return gmm;
}

double normal_density(double x, double mean, double variance) {
  const double two_pi = std::exp(1.83787706640935);
  return std::exp(-0.5 * (x - mean) * (x - mean) / variance) / std::sqrt(two_pi * variance);
}

TEST(FrameVadGmmTest, PosteriorWithEqualPriors) {
  const GMM speech = gaussian(0.0, 1.0);
  const GMM noise = gaussian(4.0, 2.0);
  FRAME_VAD_GMM vad(0.5, speech, noise);
  for (double x : {-1.0, 0.0, 1.7, 2.3, 6.0}) {
    const double s = normal_density(x, 0.0, 1.0), n = normal_density(x, 4.0, 2.0);
    EXPECT_NEAR(vad.posterior(&x), s / (s + n), 1e-12) << x;
  }
}

TEST(FrameVadGmmTest, TwoMixtureModelsOverTwoDimensions) {
  GMM speech(2, 2);
  GMM noise(2, 1);
  speech.set_mean(0, std::vector<double>{1.0, -1.0});
  speech.set_mean(1, std::vector<double>{3.0, 0.5});
  speech.set_variance(1, std::vector<double>{0.5, 2.0});
  speech.set_bweight(0, std::log(0.3));
  speech.set_bweight(1, std::log(0.7));
  noise.set_mean(0, std::vector<double>{0.0, 0.0});
  noise.set_variance(0, std::vector<double>{4.0, 4.0});
  FRAME_VAD_GMM vad(0.5, speech, noise);

  const std::vector<double> x = {2.0, 0.0};
  const double s = 0.3 * normal_density(2.0, 1.0, 1.0) * normal_density(0.0, -1.0, 1.0) +
                   0.7 * normal_density(2.0, 3.0, 0.5) * normal_density(0.0, 0.5, 2.0);
  const double n = normal_density(2.0, 0.0, 4.0) * normal_density(0.0, 0.0, 4.0);
  EXPECT_NEAR(vad.posterior(x.data()), s / (s + n), 1e-12);
}

TEST(FrameVadGmmTest, StrictThresholdAndOwnCopiesOfTheModels) {
  GMM speech = gaussian(0.0, 1.0);
  FRAME_VAD_GMM equal(0.5, speech, speech);
  FRAME_VAD_GMM lower(0.49, speech, speech);
  speech.set_mean(0, std::vector<double>{50.0});  // the deciders keep their copies
  for (double x : {0.0, 3.0}) {
    equal.in(std::vector<double>{x});
    lower.in(std::vector<double>{x});
  }
  EXPECT_EQ(drain(equal), "00");  // posterior 0.5 is not above 0.5
  EXPECT_EQ(drain(lower), "11");

  FRAME_VAD_GMM vad(0.8, gaussian(0.0, 1.0), gaussian(4.0, 1.0));
  for (double x : {0.0, 1.9, 2.0, 2.1, 4.0}) vad.in(std::vector<double>{x});
  vad.reset();
  EXPECT_EQ(vad.outnum(), 0);
  for (double x : {0.0, 1.5, 2.0, 4.0}) vad.in(std::vector<double>{x});
  EXPECT_EQ(drain(vad), "1100");
}

TEST(FrameVadGmmTest, Misuse) {
  EXPECT_THROW(FRAME_VAD_GMM(0.5, GMM(2, 1), GMM(3, 1)), std::invalid_argument);
  FRAME_VAD_GMM vad(0.5, GMM(2, 1), GMM(2, 1));
  EXPECT_THROW(vad.in(std::vector<double>{1.0}), std::invalid_argument);
  EXPECT_THROW(vad.in(std::vector<double>{1.0, 2.0, 3.0}), std::invalid_argument);
  EXPECT_THROW(vad.out(), std::out_of_range);
}

// Decisions settled by the first-pass estimates are those of the posterior itself, on models
// shaped like the shipped ones (25 values, 256 mixtures), for frames spread across the
// threshold, with thresholds inside and beyond the range the estimates serve.
TEST(FrameVadGmmTest, DecisionsAreThoseOfThePosterior) {
  std::mt19937 rng(11);
  auto model = [&rng](double offset) {
    std::uniform_real_distribution<double> mean(-3.0, 3.0), variance(0.2, 3.0), weight(0.1, 1.0);
    GMM gmm(25, 256);
    std::vector<double> w(256), mu(25), var(25);
    double total = 0.0;
    for (double& v : w) total += v = weight(rng);
    for (int m = 0; m < 256; ++m) {
      for (int i = 0; i < 25; ++i) {
        mu[i] = mean(rng) + offset;
        var[i] = variance(rng);
      }
      gmm.set_mean(m, mu);
      gmm.set_variance(m, var);
      gmm.set_bweight(m, std::log(w[m] / total));
    }
    return gmm;
  };
  const GMM speech = model(0.5), noise = model(-0.5);
  std::normal_distribution<double> value(0.0, 2.0);
  std::vector<std::vector<double>> frames(400, std::vector<double>(25));
  for (auto& x : frames) {
    for (double& v : x) v = value(rng);
  }
  for (double threshold : {0.2, 0.5, 0.97, 1e-6, 1.0 - 1e-6, 0.0, 1.0}) {
    FRAME_VAD_GMM vad(threshold, speech, noise);
    std::string want;
    int near = 0;
    for (const auto& x : frames) {
      const double p = vad.posterior(x.data());
      want += p > threshold ? '1' : '0';
      near += std::fabs(std::log(p / (1.0 - p)) - std::log(threshold / (1.0 - threshold))) < 1.0;
      vad.in(x);
    }
    EXPECT_EQ(drain(vad), want) << threshold;
    if (threshold == 0.5) {
      EXPECT_GT(near, 10);  // the frames do test the threshold's edge
    }
  }
}

}  // namespace
