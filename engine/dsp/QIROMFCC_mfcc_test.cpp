#include "QIROMFCC_mfcc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

// The static vector written out term by term from its definition.
std::vector<double> reference(const std::vector<double>& fb, int n, int m) {
  const double pi = 3.14159265358979;
  std::vector<double> v(n + 2);
  v[0] = fb[m];
  for (int j = 0; j < m; ++j) v[1] += fb[j];
  v[1] *= std::sqrt(2.0 / m);
  for (int i = 1; i <= n; ++i) {
    double sum = 0.0;
    for (int j = 1; j <= m; ++j) sum += fb[j - 1] * std::cos(i * (pi / m) * (j - 0.5));
    v[i + 1] = std::sqrt(2.0 / m) * sum;
  }
  return v;
}

TEST(MfccTest, MatchesDefinitionOverSizes) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> value(-5.0, 25.0);
  const int sizes[][2] = {{12, 20}, {12, 24}, {0, 1}, {1, 1}, {19, 20}, {24, 20}};
  for (const auto& size : sizes) {
    const int n = size[0], m = size[1];
    SCOPED_TRACE(testing::Message() << "n=" << n << " m=" << m);
    MFCC mfcc(n, m);
    std::vector<std::vector<double>> frames(3, std::vector<double>(m + 1));
    for (auto& frame : frames) {
      for (double& x : frame) x = value(rng);
      mfcc.in(frame);
    }
    ASSERT_EQ(mfcc.outnum(), 3);
    for (const auto& frame : frames) {
      const std::vector<double> got = mfcc.out();
      const std::vector<double> want = reference(frame, n, m);
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << i;
    }
    EXPECT_EQ(mfcc.outnum(), 0);
  }
}

TEST(MfccTest, FlatSpectrumHasOnlyC0) {
  const int m = 20;
  MFCC mfcc(12, m);
  std::vector<double> fb(m + 1, 1.0);
  fb[m] = 42.0;
  mfcc.in(fb);
  const std::vector<double> v = mfcc.out();
  EXPECT_DOUBLE_EQ(v[0], 42.0);
  EXPECT_NEAR(v[1], std::sqrt(2.0 * m), 1e-12);
  for (int i = 2; i < 14; ++i) EXPECT_NEAR(v[i], 0.0, 1e-12) << i;
}

TEST(MfccTest, ClearAndMisuse) {
  EXPECT_THROW(MFCC(12, 0), std::invalid_argument);
  MFCC mfcc(12, 20);
  EXPECT_EQ(mfcc.get_veclen(), 14);
  EXPECT_THROW(mfcc.in(std::vector<double>(20)), std::invalid_argument);
  EXPECT_THROW(mfcc.out(), std::out_of_range);
  mfcc.in(std::vector<double>(21));
  mfcc.clear();
  EXPECT_EQ(mfcc.outnum(), 0);
}

}  // namespace
