#include "fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "vector_path.h"

namespace {

// Every size from 1 to 4096 against a direct DFT evaluated in long double.
// Tolerance: 1e-12 of the largest possible magnitude, n * 32768, for input
// on the 16-bit sample range.
TEST(FftTest, MatchesDirectDftOverTheGridOfSizes) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> sample(-32768.0, 32767.0);
  for (int n = 1; n <= 4096; n *= 2) {
    std::vector<double> x(n);
    for (double& v : x) v = sample(rng);
    std::vector<double> y = x;
    FFT(n).forward(y.data());

    const double tolerance = 1e-12 * n * 32768.0;
    const long double two_pi = 6.283185307179586476925286766559L;
    for (int k = 0; k <= n / 2; ++k) {
      long double re = 0, im = 0;
      for (int t = 0; t < n; ++t) {
        const long double angle = two_pi * ((static_cast<long long>(k) * t) % n) / n;
        re += x[t] * std::cos(angle);
        im -= x[t] * std::sin(angle);
      }
      double got_re, got_im;
      if (n == 1) {
        got_re = y[0], got_im = 0.0;
      } else if (k == 0) {
        got_re = y[0], got_im = 0.0;
      } else if (k == n / 2) {
        got_re = y[1], got_im = 0.0;
      } else {
        got_re = y[2 * k], got_im = y[2 * k + 1];
      }
      ASSERT_NEAR(got_re, static_cast<double>(re), tolerance) << "n=" << n << " k=" << k;
      ASSERT_NEAR(got_im, static_cast<double>(im), tolerance) << "n=" << n << " k=" << k;
    }
  }
}

// The powers are those of forward's spectrum to the bit, on both paths, and leave the input as it
// was.
TEST(FftTest, PowersAreThoseOfTheSpectrum) {
  for (bool plain : {false, true}) {
    force_plain_path(plain);
    for (int n = 1; n <= 1024; n *= 2) {
      std::vector<double> x(n);
      for (int t = 0; t < n; ++t) x[t] = std::sin(0.37 * t * t) * 1000.0 - t;
      std::vector<double> y = x, power(n / 2 + 2, -1.0);
      FFT fft(n);
      fft.forward(y.data());
      const std::vector<double> input = x;
      fft.power(x.data(), power.data());
      EXPECT_EQ(x, input) << "n " << n;
      EXPECT_EQ(power[0], y[0] * y[0]) << "n " << n;
      for (int k = 1; k < n / 2; ++k) {
        EXPECT_EQ(power[k], y[2 * k] * y[2 * k] + y[2 * k + 1] * y[2 * k + 1])
            << "n " << n << " plain " << plain << " k " << k;
      }
      EXPECT_EQ(power[std::max(1, n / 2)], -1.0) << "n " << n;  // nothing past n/2 - 1
    }
  }
  force_plain_path(false);
}

TEST(FftTest, RejectsLengthsThatAreNotPowersOfTwo) {
  for (int n : {0, -4, 3, 6, 400}) EXPECT_THROW(FFT{n}, std::invalid_argument) << n;
}

}  // namespace

namespace {

// The butterflies have a plain and a wide build: both give the same bits.
TEST(FftTest, PlainAndWidePathsGiveTheSameBits) {
  if (!wide_path_available()) GTEST_SKIP() << "no wide path on this processor";
  for (int n : {2, 4, 8, 16, 64, 512, 1024}) {
    std::vector<double> x(n);
    for (int t = 0; t < n; ++t) x[t] = std::sin(0.37 * t * t) * 1000.0 + t;
    std::vector<double> wide = x, plain = x;
    FFT fft(n);
    force_plain_path(false);
    fft.forward(wide.data());
    force_plain_path(true);
    fft.forward(plain.data());
    force_plain_path(false);
    for (int t = 0; t < n; ++t) EXPECT_EQ(wide[t], plain[t]) << "n " << n << " index " << t;
  }
}

}  // namespace
