#include "fast_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "vector_path.h"

namespace {

// Units in the last place between two doubles of the same sign.
std::int64_t ulps(double a, double b) {
  std::int64_t ia, ib;
  std::memcpy(&ia, &a, sizeof a);
  std::memcpy(&ib, &b, sizeof b);
  return ia > ib ? ia - ib : ib - ia;
}

// Values spread over [lo, hi], with the edges, in an odd count so that the
// tail of the vector loop runs too.
std::vector<double> spread(double lo, double hi, bool logarithmic) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> x = {lo, hi};
  for (int i = 0; i < 20001; ++i) {
    const double t = u(rng);
    x.push_back(logarithmic ? std::exp(std::log(lo) + t * (std::log(hi) - std::log(lo)))
                            : lo + t * (hi - lo));
  }
  return x;
}

struct PathGuard {
  ~PathGuard() {
    force_plain_path(false);
    force_wide256_path(false);
  }
};

TEST(FastMathTest, WithinTwoUlpsOfTheStandardFunctionsOnBothPaths) {
  PathGuard guard;
  const struct {
    bool log;
    double lo, hi;
    bool logarithmic;
  } ranges[] = {
      {false, -708.0, 709.0, false}, {false, -41.0, 1.0, false},   {false, -1e-3, 1e-3, false},
      {true, 1.0, 1e12, true},       {true, 1e-300, 1e300, true},  {true, 0.5, 2.0, false},
      {true, 0.999, 1.001, false},
  };
  for (bool plain : {false, true}) {
    force_plain_path(plain);
    for (const auto& range : ranges) {
      const std::vector<double> x = spread(range.lo, range.hi, range.logarithmic);
      std::vector<double> y(x.size());
      (range.log ? log_array : exp_array)(x.data(), y.data(), static_cast<int>(x.size()));
      for (std::size_t i = 0; i < x.size(); ++i) {
        const double want = range.log ? std::log(x[i]) : std::exp(x[i]);
        if (want == 0.0 || y[i] == 0.0) {
          EXPECT_NEAR(y[i], want, 1e-300) << x[i];
        } else {
          ASSERT_LE(ulps(y[i], want), 2)
              << (range.log ? "log " : "exp ") << x[i] << " plain " << plain;
        }
      }
    }
  }
}

TEST(FastMathTest, ValuesOutsideTheVectorRangeGiveTheStandardResult) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> exp_in = {-inf, -1000.0, -745.5, -720.0, 710.0, 800.0, inf, nan, 0.0};
  const std::vector<double> log_in = {0.0, -0.0, -1.0, 4.9e-324, 1e-310, inf, -inf, nan, 1.0};
  // Each value at every lane position (of eight on the AVX-512 build) and in the tail.
  for (int pad = 0; pad < 8; ++pad) {
    std::vector<double> x(pad, 0.5), y;
    x.insert(x.end(), exp_in.begin(), exp_in.end());
    y.resize(x.size());
    exp_array(x.data(), y.data(), static_cast<int>(x.size()));
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double want = std::exp(x[i]);
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(y[i])) << x[i];
      } else {
        EXPECT_EQ(y[i], want) << x[i];
      }
    }
    x.assign(pad, 0.5);
    x.insert(x.end(), log_in.begin(), log_in.end());
    y.resize(x.size());
    log_array(x.data(), y.data(), static_cast<int>(x.size()));
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double want = std::log(x[i]);
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(y[i])) << x[i];
      } else if (std::isinf(want) || want == 0.0) {
        EXPECT_EQ(y[i], want) << x[i];
      } else {
        EXPECT_LE(ulps(y[i], want), 2) << x[i];
      }
    }
  }
}

// The plain, AVX2 and AVX-512 builds (those the processor has), on lengths that leave every
// tail of the eight-lane loop.
TEST(FastMathTest, PlainAndWideBuildsGiveTheSameBits) {
  if (!wide_path_available()) GTEST_SKIP() << "no wide path on this processor";
  PathGuard guard;
  for (bool log : {false, true}) {
    const std::vector<double> x = log ? spread(1e-200, 1e200, true) : spread(-708.0, 709.0, false);
    for (int n : {static_cast<int>(x.size()), 80, 49, 7}) {
      std::vector<double> want(n), got(n);
      force_plain_path(true);
      (log ? log_array : exp_array)(x.data(), want.data(), n);
      force_plain_path(false);
      for (bool narrow : {true, false}) {
        force_wide256_path(narrow);
        (log ? log_array : exp_array)(x.data(), got.data(), n);
        for (int i = 0; i < n; ++i) {
          ASSERT_EQ(got[i], want[i]) << x[i] << (narrow ? " AVX2" : " widest") << " n " << n;
        }
      }
    }
  }
}

// Units in the last place between two floats of the same sign.
std::int32_t float_ulps(float a, float b) {
  std::int32_t ia, ib;
  std::memcpy(&ia, &a, sizeof a);
  std::memcpy(&ib, &b, sizeof b);
  return ia > ib ? ia - ib : ib - ia;
}

// Single precision: within 2 ulps of the exact result rounded, the same bits on every build
// (plain, AVX2, AVX-512), the standard function's result outside the vector range, at every lane
// position (of sixteen) and in the tail.
TEST(FastMathTest, SinglePrecisionExponentials) {
  PathGuard guard;
  std::vector<float> x;
  for (double v : spread(-87.0, 88.0, false)) x.push_back(static_cast<float>(v));
  for (double v : spread(-12.0, 12.0, false)) x.push_back(static_cast<float>(v));
  const float inf = std::numeric_limits<float>::infinity();
  const float special[] = {-inf, -200.0f, -87.5f, -87.0f, 88.0f, 88.5f, 100.0f, inf, 0.0f};
  for (int pad = 0; pad < 16; ++pad) {
    x.insert(x.end(), pad, 0.25f);
    x.insert(x.end(), std::begin(special), std::end(special));
  }
  x.push_back(std::numeric_limits<float>::quiet_NaN());
  std::vector<float> y[3];
  for (int build = 0; build < 3; ++build) {
    const bool plain = build == 2;
    force_plain_path(plain);
    force_wide256_path(build == 1);
    std::vector<float>& out = y[build];
    out.resize(x.size());
    exp_array_single(x.data(), out.data(), static_cast<int>(x.size()));
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!(x[i] >= -87.0f && x[i] <= 88.0f)) {
        const float want = std::exp(x[i]);
        if (std::isnan(want)) {
          EXPECT_TRUE(std::isnan(out[i])) << x[i];
        } else {
          EXPECT_EQ(out[i], want) << x[i];
        }
      } else {
        ASSERT_LE(float_ulps(out[i], static_cast<float>(std::exp(double(x[i])))), 2)
            << x[i] << " build " << build;
      }
    }
  }
  if (!wide_path_available()) return;
  for (std::size_t i = 0; i + 1 < x.size(); ++i) {
    ASSERT_EQ(y[0][i], y[2][i]) << x[i];
    ASSERT_EQ(y[1][i], y[2][i]) << x[i];
  }
}

}  // namespace
