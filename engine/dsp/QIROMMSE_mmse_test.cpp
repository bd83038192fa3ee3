#include "QIROMMSE_mmse.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "DspTestSupport.h"
#include "addlog.h"
#include "fbank.h"
#include "gmm.h"
#include "noise_tracker.h"
#include "vector_path.h"

namespace {

const double kTwoPi = 6.28318530717959;

struct Mixture {
  double weight;
  std::vector<double> mean;
  double variance;
};

std::string write_model(const std::string& name, const std::vector<Mixture>& mixtures) {
  const std::string path =
      ::testing::TempDir() + "mmse_test_" + std::to_string(getpid()) + "_" + name;
  std::ofstream file(path);
  file.precision(17);
  file << mixtures[0].mean.size() << "\n" << mixtures.size() << "\n";
  for (const Mixture& m : mixtures) {
    file << m.weight << "\n";
    for (double v : m.mean) file << v << " " << m.variance << "\n";
  }
  return path;
}

// Two mixtures over 24 channels, a loud one and a quiet one; enough to make
// the gain depend on both the frame and the noise estimate.
std::string two_mixture_model() {
  std::vector<double> loud(24), quiet(24);
  for (int i = 0; i < 24; ++i) {
    loud[i] = 12.0 - 0.1 * i;
    quiet[i] = 3.0 + 0.05 * i;
  }
  return write_model("two_mixture", {{0.4, loud, 3.0}, {0.6, quiet, 2.0}});
}

// Means far above any noise: every gain is 1 to within 1e-8, so the
// suppressor becomes a fixed FIR filter.
std::string unit_gain_model() {
  return write_model("unit_gain", {{1.0, std::vector<double>(24, 40.0), 1.0}});
}

std::vector<short> noise_signal(int length, double sigma, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss(0.0, sigma);
  std::vector<short> x(length);
  for (short& v : x) v = static_cast<short>(std::max(-32000.0, std::min(32000.0, gauss(rng))));
  return x;
}

// Takes the oldest frame through the caller-storage form.
std::vector<double> take_frame(FBANK& fbank) {
  std::vector<double> frame(fbank.get_veclen() + 1);
  fbank.out(frame.data());
  return frame;
}

// Takes the oldest block through the caller-storage form.
std::vector<short> take_block(MMSE& mmse) {
  std::vector<short> block(mmse.get_shiftlen());
  mmse.out(block.data());
  return block;
}

// Feeds every block, flushes, and returns all output samples.
std::vector<short> run(MMSE& mmse, const std::vector<short>& x, bool flush = true) {
  const int S = mmse.get_shiftlen();
  std::vector<short> y;
  for (std::size_t b = 0; b + S <= x.size(); b += S) {
    mmse.in(&x[b]);
    while (mmse.outnum() > 0) {
      const std::vector<short> block = take_block(mmse);
      y.insert(y.end(), block.begin(), block.end());
    }
  }
  if (flush) mmse.flush();
  while (mmse.outnum() > 0) {
    const std::vector<short> block = take_block(mmse);
    y.insert(y.end(), block.begin(), block.end());
  }
  return y;
}

TEST(MmseSetupTest, DimensionMismatchThrowsTheExactText) {
  const std::string model = write_model("three", {{1.0, {0.0, 0.0, 0.0}, 1.0}});
  try {
    MMSE mmse(MmseInSamples(24, 320, 160, 16000, 0.0, 8000.0, 0.98, 10, model));
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "ERR: フィルタバンク数と GMM の次元数が一致しません.");
  }
}

TEST(MmseSetupTest, RejectsUnusableSettingsAndMisuse) {
  const std::string model = two_mixture_model();
  struct Case {
    int W, S, initnum;
  };
  for (const Case& c : {Case{0, 160, 10}, Case{320, 0, 10}, Case{320, 160, 0}, Case{100, 160, 1}}) {
    EXPECT_THROW(MMSE(MmseInSamples(24, c.W, c.S, 16000, 0.0, 8000.0, 0.98, c.initnum, model)),
                 std::invalid_argument)
        << c.W << " " << c.S << " " << c.initnum;
  }
  MMSE mmse(MmseInSamples(24, 320, 160, 16000, 0.0, 8000.0, 0.98, 10, model));
  EXPECT_EQ(mmse.get_mixnum(), 2);
  EXPECT_THROW(mmse.in(std::vector<short>(159)), std::invalid_argument);
  EXPECT_THROW(mmse.set_noise(std::vector<double>(23)), std::invalid_argument);
  EXPECT_THROW(take_block(mmse), std::out_of_range);
  EXPECT_EQ(mmse.outnum(), 0);
}

// A stream of silence: output waits for the noise frames and the filter
// look-ahead, then comes one block per block, all zeros; flush delivers the
// rest. Frames lag blocks by ceil((W - u) / S) - 1 with u = (W - S) / 2, and
// filtering lags by ceil(P / S) with P = Q + 1.
TEST(MmseTimingTest, ZerosInZerosOutOneBlockPerBlockOverAGrid) {
  struct Case {
    int Q, W, S, initnum;
  };
  const Case cases[] = {{24, 320, 160, 10}, {24, 400, 160, 1}, {8, 256, 80, 3},
                        {24, 160, 160, 2},  {30, 320, 16, 5},  {4, 159, 160, 1}};
  const int blocks = 25;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "Q=" << c.Q << " W=" << c.W << " S=" << c.S << " initnum=" << c.initnum);
    std::vector<double> mean(c.Q, 5.0);
    MMSE mmse(MmseInSamples(c.Q, c.W, c.S, 16000, 0.0, 8000.0, 0.98, c.initnum,
                            write_model("timing", {{1.0, mean, 1.0}})));
    const int u = (c.W - c.S) / 2;
    const int frame_lag = (c.W - u + c.S - 1) / c.S - 1;
    const int filter_lag = (c.Q + 1 + c.S - 1) / c.S;
    const std::vector<short> zeros(c.S, 0);
    int received = 0;
    for (int b = 0; b < blocks; ++b) {
      mmse.in(zeros);
      const int frames = std::max(0, b + 1 - frame_lag);
      const int expected = frames < c.initnum ? 0 : std::max(0, frames - filter_lag);
      ASSERT_EQ(received + mmse.outnum(), expected) << "block " << b;
      while (mmse.outnum() > 0) {
        const std::vector<short> y = take_block(mmse);
        ASSERT_EQ(static_cast<int>(y.size()), c.S);
        EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](short v) { return v == 0; }));
        ++received;
      }
    }
    mmse.flush();
    EXPECT_EQ(received + mmse.outnum(), blocks);
  }
}

TEST(MmseNoiseTest, EstimateIsTheMeanOfTheFirstInitnumFrames) {
  const std::string model = two_mixture_model();
  const int initnum = 4;
  std::vector<short> x = noise_signal(160 * 30, 300.0, 21);
  const std::vector<short> later = noise_signal(160 * 20, 3000.0, 22);
  std::copy(later.begin(), later.end(), x.begin() + 160 * 10);

  FBANK fbank(FbankInSamples(24, 320, 160, 16000, 0.0, 8000.0, 0.98), 80);
  std::vector<double> noise(24, 0.0);
  for (int b = 0; fbank.outnum() < initnum; ++b) fbank.in(&x[b * 160]);
  for (int n = 0; n < initnum; ++n) {
    const std::vector<double> frame = take_frame(fbank);
    for (int i = 0; i < 24; ++i) noise[i] += frame[i] / initnum;
  }

  MMSE estimated(MmseInSamples(24, 320, 160, 16000, 0.0, 8000.0, 0.98, initnum, model));
  MMSE given(MmseInSamples(24, 320, 160, 16000, 0.0, 8000.0, 0.98, initnum, model));
  given.set_noise(noise);
  const std::vector<short> y = run(estimated, x);
  ASSERT_EQ(y.size(), x.size());
  EXPECT_EQ(y, run(given, x));

  for (double& v : noise) v += 1.0;
  MMSE other(MmseInSamples(24, 320, 160, 16000, 0.0, 8000.0, 0.98, initnum, model));
  other.set_noise(noise);
  EXPECT_NE(y, run(other, x));
}

double energy_db(const std::vector<short>& x, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
  return 10.0 * std::log10(sum / (to - from) + 1e-9);
}

// With tracking on, noise that grows 20 dB after the initial estimate is suppressed again once
// the model has been rebuilt; steady noise comes out as without tracking, to within 1 dB.
TEST(MmseNoiseTest, TrackingFollowsNoiseThatChangesAfterTheInitialEstimate) {
  const std::string model = two_mixture_model();
  std::vector<short> x = noise_signal(160 * 700, 300.0, 23);
  const std::vector<short> louder = noise_signal(160 * 600, 3000.0, 24);
  std::copy(louder.begin(), louder.end(), x.begin() + 160 * 100);
  MMSE fixed(MmseInSamples(24, 320, 160, 16000, 0.0, 8000.0, 0.98, 10, model));
  MMSE tracking(MmseInSamples(24, 320, 160, 16000, 0.0, 8000.0, 0.98, 10, model));
  EXPECT_THROW(tracking.track_noise(0), std::invalid_argument);
  tracking.track_noise(20);
  const std::vector<short> y_fixed = run(fixed, x);
  // Block by block into storage made beforehand: tracking and the model's rebuilds, which
  // happen after the change, allocate nothing.
  std::vector<short> y_tracking(x.size());
  std::size_t taken = 0;
  long allocations = 0;
  for (std::size_t b = 0; b < x.size(); b += 160) {
    const long before = HeapAllocations();
    tracking.in(&x[b]);
    while (tracking.outnum() > 0) {
      tracking.out(&y_tracking[taken]);
      taken += 160;
    }
    if (b >= 160 * 20) allocations += HeapAllocations() - before;
  }
  tracking.flush();
  while (tracking.outnum() > 0) {
    tracking.out(&y_tracking[taken]);
    taken += 160;
  }
  ASSERT_EQ(taken, x.size());
  EXPECT_EQ(allocations, 0);
  const std::size_t last_second = x.size() - 16000;
  const double in_db = energy_db(x, last_second, x.size());
  EXPECT_GT(in_db - energy_db(y_tracking, last_second, x.size()),
            in_db - energy_db(y_fixed, last_second, x.size()) + 6.0);
  // Before the change both use the same initial estimate.
  EXPECT_NEAR(energy_db(y_tracking, 1600, 16000), energy_db(y_fixed, 1600, 16000), 1.0);

  const std::vector<short> steady = noise_signal(160 * 500, 1000.0, 25);
  MMSE steady_fixed(MmseInSamples(24, 320, 160, 16000, 0.0, 8000.0, 0.98, 10, model));
  MMSE steady_tracking(MmseInSamples(24, 320, 160, 16000, 0.0, 8000.0, 0.98, 10, model));
  steady_tracking.track_noise(20);
  EXPECT_NEAR(energy_db(run(steady_tracking, steady), 16000, steady.size()),
              energy_db(run(steady_fixed, steady), 16000, steady.size()), 1.0);
}

// A rebuild changes the model from the frame it falls due on; that frame
// itself is filtered as it is. The suppressor that tracks must give exactly
// what one gives that is handed the same estimates at the same frames.
TEST(MmseNoiseTest, ARebuildLeavesTheFrameItFallsDueOnAsItIs) {
  const std::string model = two_mixture_model();
  const int S = 160, initnum = 10, interval = 20;
  // Noise that rises for good is taken up once the running minimum follows.
  std::vector<short> x = noise_signal(S * 800, 300.0, 31);
  const std::vector<short> louder = noise_signal(S * 700, 3000.0, 32);
  std::copy(louder.begin(), louder.end(), x.begin() + S * 100);
  const int blocks = static_cast<int>(x.size()) / S;

  // Frame n is centred on block n and comes out when block n + 1 goes in.
  FBANK fbank(FbankInSamples(24, 320, S, 16000, 0.0, 8000.0, 0.98), (320 - S) / 2);
  std::vector<std::vector<double>> frames;
  for (int b = 0; b < blocks; ++b) {
    fbank.in(&x[b * S]);
    while (fbank.outnum() > 0) frames.push_back(take_frame(fbank));
  }
  std::vector<double> noise(24, 0.0);
  for (int f = 0; f < initnum; ++f) {
    for (int i = 0; i < 24; ++i) noise[i] += frames[f][i];
  }
  for (double& v : noise) v /= initnum;
  NoiseTracker tracker(24, interval);
  tracker.start(noise.data());
  std::vector<std::vector<double>> rebuilt(frames.size());
  int rebuilds = 0;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    if (!tracker.update(frames[f].data())) continue;
    rebuilt[f].assign(tracker.noise(), tracker.noise() + 24);
    ++rebuilds;
  }
  ASSERT_GT(rebuilds, 2);

  MMSE tracking(MmseInSamples(24, 320, S, 16000, 0.0, 8000.0, 0.98, initnum, model));
  tracking.track_noise(interval);
  MMSE handed(MmseInSamples(24, 320, S, 16000, 0.0, 8000.0, 0.98, initnum, model));
  std::vector<short> a(S), b(S);
  for (int n = 0; n < blocks; ++n) {
    // The first rebuild is due `interval` frames after the initial estimate:
    // by then each block brings one frame.
    if (n > initnum && !rebuilt[n - 1].empty()) handed.set_noise(rebuilt[n - 1]);
    tracking.in(&x[n * S]);
    handed.in(&x[n * S]);
    ASSERT_EQ(tracking.outnum(), handed.outnum());
    while (tracking.outnum() > 0) {
      tracking.out(a.data());
      handed.out(b.data());
      ASSERT_EQ(a, b) << "block before " << n;
    }
  }
}

TEST(MmseNoiseTest, ShortStreamTakesNoiseFromAllFramesAtFlush) {
  const std::string model = two_mixture_model();
  const std::vector<short> x = noise_signal(160 * 5, 2000.0, 31);

  // All frames: the five blocks, the one zero block the flush adds
  // (ceil(25 / 160)), and the filter bank's own flush.
  FBANK fbank(FbankInSamples(24, 320, 160, 16000, 0.0, 8000.0, 0.98), 80);
  for (int b = 0; b < 5; ++b) fbank.in(&x[b * 160]);
  fbank.in(std::vector<short>(160, 0));
  fbank.flush();
  std::vector<double> noise(24, 0.0);
  const int frames = fbank.outnum();
  ASSERT_EQ(frames, 6);
  while (fbank.outnum() > 0) {
    const std::vector<double> frame = take_frame(fbank);
    for (int i = 0; i < 24; ++i) noise[i] += frame[i] / frames;
  }

  MMSE short_stream(MmseInSamples(24, 320, 160, 16000, 0.0, 8000.0, 0.98, 50, model));
  MMSE given(MmseInSamples(24, 320, 160, 16000, 0.0, 8000.0, 0.98, 50, model));
  given.set_noise(noise);
  const std::vector<short> y = run(short_stream, x);
  ASSERT_EQ(y.size(), x.size());
  EXPECT_EQ(y, run(given, x));
}

TEST(MmseNoiseTest, ClearForgetsTheNoiseAndTheStream) {
  const std::string model = two_mixture_model();
  const std::vector<short> first = noise_signal(160 * 20, 4000.0, 41);
  const std::vector<short> second = noise_signal(160 * 20, 500.0, 42);
  MMSE reused(MmseInSamples(24, 320, 160, 16000, 0.0, 8000.0, 0.98, 10, model));
  run(reused, first, false);  // leaves blocks, frames and filters behind
  reused.clear();
  EXPECT_EQ(reused.outnum(), 0);
  MMSE fresh(MmseInSamples(24, 320, 160, 16000, 0.0, 8000.0, 0.98, 10, model));

  const int S = 160;
  for (std::size_t b = 0; b < second.size(); b += S) {
    reused.in(&second[b]);
    fresh.in(&second[b]);
    ASSERT_EQ(reused.outnum(), fresh.outnum()) << b / S;
    while (fresh.outnum() > 0) ASSERT_EQ(take_block(reused), take_block(fresh));
  }
}

// The suppressor written out step by step from its definition: the grid in
// single precision, the 2*pi constant 6.28318530717959, the posterior-weighted
// gains, the windowed K-tap filter applied centred on each sample, halves
// rounded away from zero and clipped. Frames come from the filter bank. The
// noisy means add clean and noise magnitudes raised to `power`; the gains
// are the clean-over-noisy ratios, of means whose magnitudes add raised to
// `gain_power` (0: `power`), raised to `exponent`. With `uniform`, a
// tap is the integral of the gain curve drawn straight from point to point
// against the tap's cosine, here by Simpson's rule in each grid step.
std::vector<short> reference_mmse(const std::vector<short>& x, int Q, int W, int S, int fs,
                                  double low, double high, double preemp, int initnum,
                                  const std::string& model_path, double power = 1.0,
                                  double exponent = 1.0, bool uniform = false,
                                  double gain_power = 0.0) {
  const GMM clean(model_path);
  const int P = Q + 1, K = 2 * P + 1, blocks = static_cast<int>(x.size()) / S;
  const int zero_blocks = (P + S - 1) / S;

  std::vector<float> f(P + 1);
  const float lo = static_cast<float>(low), hi = static_cast<float>(high);
  const float mlo = static_cast<float>(2595.0 * std::log10(1.0 + lo / 700.0));
  const float mhi = static_cast<float>(2595.0 * std::log10(1.0 + hi / 700.0));
  f[0] = 0.0f;
  for (int j = 1; j < P; ++j) {
    const float mel = static_cast<float>(mlo + (static_cast<double>(mhi) - mlo) * j / P);
    f[j] = static_cast<float>(700.0 * (std::pow(10.0, mel / 2595.0) - 1.0));
  }
  f[P] = static_cast<float>(fs / 2);
  std::vector<double> delta(P + 1);
  for (int j = 0; j <= P; ++j) {
    const double upper = j < P ? f[j + 1] : f[P];
    const double lower = j > 0 ? f[j - 1] : f[0];
    delta[j] = (upper - lower) / fs;
  }
  // weight[j][i]: how much of gain i tap j takes with `uniform`, the integral
  // (2 / fs) of cos(2 pi j f / fs) times the gain curve's share of point i.
  std::vector<std::vector<double>> weight(P + 1, std::vector<double>(P + 1, 0.0));
  const int steps = 256;  // even
  for (int j = 0; j <= P && uniform; ++j) {
    for (int k = 0; k < P; ++k) {
      const double a = f[k], b = f[k + 1], h = (b - a) / steps;
      for (int n = 0; n <= steps; ++n) {
        const double v = a + n * h;
        const double simpson = (n == 0 || n == steps) ? 1.0 : n % 2 ? 4.0 : 2.0;
        const double c = 2.0 / fs * h / 3.0 * simpson * std::cos(kTwoPi * j * v / fs);
        weight[j][k] += c * (b - v) / (b - a);
        weight[j][k + 1] += c * (v - a) / (b - a);
      }
    }
  }

  FBANK fbank(FbankInSamples(Q, W, S, fs, low, high, preemp), (W - S) / 2);
  for (int b = 0; b < blocks; ++b) fbank.in(&x[b * S]);
  for (int b = 0; b < zero_blocks; ++b) fbank.in(std::vector<short>(S, 0));
  fbank.flush();
  std::vector<std::vector<double>> frames;
  while (fbank.outnum() > 0) frames.push_back(take_frame(fbank));

  std::vector<double> noise(Q, 0.0);
  for (int n = 0; n < initnum; ++n) {
    for (int i = 0; i < Q; ++i) noise[i] += frames[n][i];
  }
  for (double& v : noise) v /= initnum;
  const auto noisy_model = [&](double p) {
    GMM noisy(clean);
    for (int m = 0; m < clean.get_mixnum(); ++m) {
      std::vector<double> mean(Q);
      for (int i = 0; i < Q; ++i) mean[i] = addlog(p * clean.get_mean(m)[i], p * noise[i]) / p;
      noisy.set_mean(m, mean);
    }
    return noisy;
  };
  const GMM noisy = noisy_model(power);
  const GMM gains = noisy_model(gain_power > 0.0 ? gain_power : power);

  std::vector<short> y(x.size());
  for (int n = 0; n < blocks; ++n) {
    const double* frame = frames[n].data();
    std::vector<double> score(clean.get_mixnum());
    double total = -1000000.0;
    for (int m = 0; m < clean.get_mixnum(); ++m) {
      score[m] = noisy.calc_prob(m, frame);
      total = addlog(total, score[m]);
    }
    std::vector<double> d(Q, 0.0);
    for (int m = 0; m < clean.get_mixnum(); ++m) {
      const double gamma = std::exp(score[m] - total);
      for (int i = 0; i < Q; ++i) d[i] += gamma * (gains.get_mean(m)[i] - clean.get_mean(m)[i]);
    }
    std::vector<double> G(P + 1);
    for (int k = 1; k <= Q; ++k) G[k] = std::exp(-exponent * d[k - 1]);
    G[0] = G[1];
    G[P] = G[Q];
    std::vector<double> r(K);
    for (int j = 0; j <= P; ++j) {
      double a = 0.0;
      for (int i = 0; i <= P; ++i) {
        a += uniform ? weight[j][i] * G[i] : std::cos(kTwoPi * j * f[i] / fs) * delta[i] * G[i];
      }
      r[P + j] = a;
      r[P - j] = a;
    }
    for (int k = 0; k < K; ++k) r[k] *= 0.5 - 0.5 * std::cos(kTwoPi * (k + 0.5) / K);

    for (int i = 0; i < S; ++i) {
      double sum = 0.0;
      for (int j = 0; j < K; ++j) {
        const int t = n * S + i - P + j;
        const double sample = t >= 0 && t < static_cast<int>(x.size()) ? x[t] : 0.0;
        sum += sample * r[K - 1 - j];
      }
      const double rounded = sum >= 0.0 ? sum + 0.5 : sum - 0.5;
      y[n * S + i] = rounded >= 32767.0    ? 32767
                     : rounded <= -32768.0 ? -32768
                                           : static_cast<short>(rounded);
    }
  }
  return y;
}

// The suppressor's output against the definition's, to the output's
// tolerance: the shift, the cosine transform and the filter run in single
// precision, so a sample may land one step off where the exact value lies
// next to a rounding boundary; at most one in 1000 does.
void expect_within_rounding(const std::vector<short>& got, const std::vector<short>& want) {
  ASSERT_EQ(got.size(), want.size());
  std::size_t same = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_LE(std::abs(got[i] - want[i]), 1) << "sample " << i;
    same += got[i] == want[i];
  }
  EXPECT_GE(same, want.size() - want.size() / 1000) << same << " of " << want.size();
}

TEST(MmseReferenceTest, MatchesTheDefinitionSampleForSample) {
  const std::string suppressing = two_mixture_model();
  // Gains of about 1 let a loud input through: some outputs are clipped.
  const std::string passing = unit_gain_model();
  struct Case {
    int W, S, initnum;
    double low, high, preemp, sigma;
    const std::string& model;
  };
  for (const Case& c : {Case{320, 160, 10, 0.0, 8000.0, 0.98, 2000.0, suppressing},
                        Case{400, 160, 5, 125.0, 7600.0, 0.97, 600.0, suppressing},
                        Case{256, 16, 30, 300.0, 6000.0, 0.0, 20000.0, passing}}) {
    SCOPED_TRACE(::testing::Message() << "W=" << c.W << " S=" << c.S);
    const std::vector<short> x = noise_signal(16000, c.sigma, 61);
    MMSE mmse(MmseInSamples(24, c.W, c.S, 16000, c.low, c.high, c.preemp, c.initnum, c.model));
    expect_within_rounding(
        run(mmse, x),
        reference_mmse(x, 24, c.W, c.S, 16000, c.low, c.high, c.preemp, c.initnum, c.model));
  }
}

// The addition powers, the gain exponent and the filter design, against the
// definition; (1, 1, mel, the same power) is the suppressor as it always was
// (checked above), and each other setting must also change the output, or
// the option would not reach it.
TEST(MmseReferenceTest, AdditionPowersGainExponentAndFilterDesignMatchTheDefinition) {
  const std::string model = two_mixture_model();
  struct Case {
    double power, exponent;
    bool uniform;
    double gain_power = 0.0;
  };
  // Quiet noise to learn from, then louder stretches at several levels, so
  // that the posteriors move between the two mixtures with the power.
  std::vector<short> x = noise_signal(16000, 2000.0, 61);
  for (int part = 1; part < 5; ++part) {
    const std::vector<short> louder = noise_signal(3200, 2000.0 * (1 + part), 61 + part);
    std::copy(louder.begin(), louder.end(), x.begin() + 3200 * part);
  }
  MMSE plain(MmseInSamples(24, 320, 160, 16000, 0.0, 8000.0, 0.98, 10, model));
  const std::vector<short> as_before = run(plain, x);
  for (const Case& c : {Case{2.0, 1.0, false}, Case{1.0, 0.5, false}, Case{1.5, 0.7, false},
                        Case{0.5, 2.0, false}, Case{1.0, 1.0, true}, Case{1.5, 0.8, true},
                        Case{1.0, 1.0, false, 2.0}, Case{1.0, 0.8, false, 2.0},
                        Case{1.5, 1.0, true, 0.5}}) {
    SCOPED_TRACE(::testing::Message() << "power " << c.power << " exponent " << c.exponent
                                      << (c.uniform ? " uniform" : " mel") << " gain power "
                                      << c.gain_power);
    MmseOptions options = MmseInSamples(24, 320, 160, 16000, 0.0, 8000.0, 0.98, 10, model);
    options.noise_addition_power = c.power;
    options.gain_exponent = c.exponent;
    options.uniform_filter_design = c.uniform;
    options.gain_addition_power = c.gain_power;
    MMSE mmse(options);
    const std::vector<short> y = run(mmse, x);
    expect_within_rounding(y, reference_mmse(x, 24, 320, 160, 16000, 0.0, 8000.0, 0.98, 10, model,
                                             c.power, c.exponent, c.uniform, c.gain_power));
    EXPECT_NE(y, as_before);
  }
}

TEST(MmseOutputTest, RoundsHalvesAwayFromZeroSymmetrically) {
  // Negating the input leaves every frame's magnitudes, so the filters, the
  // same: with rounding symmetric about zero the output negates exactly.
  const std::string model = two_mixture_model();
  const std::vector<short> x = noise_signal(160 * 30, 3000.0, 51);
  std::vector<short> negated(x);
  for (short& v : negated) v = static_cast<short>(-v);
  MMSE a(MmseInSamples(24, 320, 160, 16000, 0.0, 8000.0, 0.98, 10, model));
  MMSE b(MmseInSamples(24, 320, 160, 16000, 0.0, 8000.0, 0.98, 10, model));
  const std::vector<short> ya = run(a, x), yb = run(b, negated);
  ASSERT_EQ(ya.size(), yb.size());
  for (std::size_t i = 0; i < ya.size(); ++i) ASSERT_EQ(yb[i], -ya[i]) << i;
}

TEST(MmseOutputTest, ZeroDelayAndClippingToSixteenBits) {
  const std::string model = unit_gain_model();
  const int S = 160, P = 25, impulse_at = 8 * S + 70, amplitude = 10000;

  // The impulse response of the (fixed) filter, centred on the impulse.
  std::vector<short> x(S * 16, 0);
  x[impulse_at] = amplitude;
  MMSE probe(MmseInSamples(24, 320, S, 16000, 0.0, 8000.0, 0.98, 1, model));
  const std::vector<short> response = run(probe, x);
  ASSERT_EQ(response.size(), x.size());
  const auto peak = std::max_element(response.begin(), response.end(),
                                     [](short a, short b) { return std::abs(a) < std::abs(b); });
  EXPECT_EQ(peak - response.begin(), impulse_at);

  // Full-scale input matched to the response's signs drives the output at
  // the centre beyond the 16-bit range: it must saturate, not wrap.
  double gain = 0.0;
  for (int m = -P; m <= P; ++m) gain += std::abs(response[impulse_at + m]) / double(amplitude);
  ASSERT_GT(gain, 1.02);
  for (int sign : {1, -1}) {
    std::vector<short> y(S * 16, 0);
    for (int m = -P; m <= P; ++m) {
      const short h = response[impulse_at + m];
      y[impulse_at - m] = static_cast<short>(h == 0 ? 0 : (h > 0) == (sign > 0) ? 32767 : -32767);
    }
    MMSE mmse(MmseInSamples(24, 320, S, 16000, 0.0, 8000.0, 0.98, 1, model));
    EXPECT_EQ(run(mmse, y)[impulse_at], sign > 0 ? 32767 : -32768);
  }
}

// A 1 kHz tone in white noise after 200 ms of noise alone; the clean model
// knows the tone's filter-bank frame and silence. The suppressor must raise
// the signal-to-noise ratio of the tone stretch by removing noise around it.
TEST(MmseOutputTest, RaisesSnrOfAToneInWhiteNoise) {
  const int S = 160, lead = 20, blocks = 120;
  std::vector<double> tone(S * blocks, 0.0);
  for (int t = S * lead; t < S * blocks; ++t)
    tone[t] = 6000.0 * std::sin(kTwoPi * 1000.0 * t / 16000.0);

  FBANK fbank(FbankInSamples(24, 320, S, 16000, 0.0, 8000.0, 0.98), 80);
  std::vector<short> clean(tone.size());
  for (std::size_t t = 0; t < tone.size(); ++t) clean[t] = static_cast<short>(std::lround(tone[t]));
  std::vector<double> tone_mean(24, 0.0);
  for (int b = 0; b < blocks; ++b) {
    fbank.in(&clean[b * S]);
    if (fbank.outnum() == 0) continue;
    const std::vector<double> frame = take_frame(fbank);
    if (b >= lead + 5) {
      for (int i = 0; i < 24; ++i) tone_mean[i] += frame[i] / (blocks - lead - 5);
    }
  }
  const std::string model =
      write_model("tone", {{0.5, tone_mean, 2.0}, {0.5, std::vector<double>(24, 0.0), 2.0}});

  const std::vector<short> hiss = noise_signal(S * blocks, 2000.0, 61);
  std::vector<short> noisy(tone.size());
  for (std::size_t t = 0; t < tone.size(); ++t) {
    noisy[t] = static_cast<short>(std::lround(tone[t] + hiss[t]));
  }
  MMSE mmse(MmseInSamples(24, 320, S, 16000, 0.0, 8000.0, 0.98, 10, model));
  const std::vector<short> out = run(mmse, noisy);
  ASSERT_EQ(out.size(), noisy.size());

  // The tone's share is its least-squares fit in y (any gain and phase);
  // the rest is noise.
  auto snr_db = [&](const std::vector<short>& y) {
    double ys = 0.0, yc = 0.0, ss = 0.0, cc = 0.0, total = 0.0;
    for (int t = S * (lead + 5); t < S * blocks; ++t) {
      const double sn = std::sin(kTwoPi * 1000.0 * t / 16000.0);
      const double cs = std::cos(kTwoPi * 1000.0 * t / 16000.0);
      ys += y[t] * sn, yc += y[t] * cs, ss += sn * sn, cc += cs * cs;
      total += double(y[t]) * y[t];
    }
    const double tone_power = ys * ys / ss + yc * yc / cc;
    return 10.0 * std::log10(tone_power / (total - tone_power));
  };
  const double before = snr_db(noisy), after = snr_db(out);
  EXPECT_GT(after, before + 5.0) << "before " << before << " dB, after " << after << " dB";
}

}  // namespace

namespace {

// The AVX-512 builds of the first pass, the shift, the cosine transform and
// the filter against the AVX2 ones: each mixture and each value takes the
// same steps, so the same samples, with 200 mixtures (two whole groups of the
// first pass, one more and a part) and noise tracking. 80 channels take the
// shift's and the transform's builds of five and five and a half lane sets,
// 90 the transform's of six; a frame shift of 160 fills the AVX-512 filter's
// ten lane sets, one of 16 leaves it all to the AVX2 build.
TEST(MmseOutputTest, Wide512AndWide256BuildsGiveTheSameSamples) {
  if (!wide512_path_available()) GTEST_SKIP() << "no AVX-512 on this processor";
  struct Restore {
    ~Restore() { force_wide256_path(false); }
  } restore;
  std::vector<short> x = noise_signal(32000, 800.0, 9);
  for (std::size_t t = 0; t < x.size(); ++t) {
    x[t] = static_cast<short>(x[t] + 6000.0 * std::sin(0.05 * t) * (t / 4000 % 2));
  }
  struct Case {
    int Q, W, S;
  };
  for (const Case& c : {Case{80, 320, 160}, Case{90, 320, 160}, Case{80, 512, 16}}) {
    SCOPED_TRACE(::testing::Message() << "Q=" << c.Q << " S=" << c.S);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> level(2.0, 14.0), variance(0.3, 4.0);
    std::vector<Mixture> mixtures(200);
    for (Mixture& m : mixtures) {
      m.weight = 1.0 / 200;
      m.mean.resize(c.Q);
      for (double& v : m.mean) v = level(rng);
      m.variance = variance(rng);
    }
    const std::string model = write_model("wide512_" + std::to_string(c.Q), mixtures);
    std::vector<short> y[2];
    for (int narrow = 0; narrow < 2; ++narrow) {
      force_wide256_path(narrow == 1);
      MmseOptions options = MmseInSamples(c.Q, c.W, c.S, 16000, 0.0, 8000.0, 0.98, 10, model);
      options.noise_tracking = true;
      MMSE mmse(options);
      y[narrow] = run(mmse, x);
    }
    EXPECT_EQ(y[0], y[1]);
  }
}

}  // namespace
