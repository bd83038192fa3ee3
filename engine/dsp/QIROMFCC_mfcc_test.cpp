#include "QIROMFCC_mfcc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "fbank.h"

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
      // Exact: the basis uses pi as 3.14159265358979.
      for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << i;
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

// Speech in: the cepstra of the own filter bank's frames, with the filter
// bank's timing, flush and clear.
TEST(MfccTest, OwnFilterBankTurnsBlocksIntoStaticVectors) {
  const int n = 12, m = 24, zeropad = 80, winlen = 400, shiftlen = 160;
  MFCC mfcc(n, m, zeropad, winlen, shiftlen, 16000, 0.0, 8000.0, 0.97);
  EXPECT_EQ(mfcc.get_ceplen(), n);
  EXPECT_EQ(mfcc.get_fbanklen(), m);
  EXPECT_EQ(mfcc.get_shiftlen(), shiftlen);
  EXPECT_EQ(mfcc.get_winlen(), winlen);
  EXPECT_EQ(mfcc.get_smpfreq(), 16000);
  EXPECT_EQ(mfcc.get_lowcutoff(), 0.0);
  EXPECT_EQ(mfcc.get_highcutoff(), 8000.0);
  EXPECT_EQ(mfcc.get_preemp(), 0.97);

  FBANK fbank(m, zeropad, winlen, shiftlen, 16000, 0.0, 8000.0, 0.97);
  MFCC frames_only(n, m);
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> sample(-3000, 3000);
  for (int pass = 0; pass < 2; ++pass) {  // clear starts the stream afresh
    for (int b = 0; b < 5; ++b) {
      std::vector<short> block(shiftlen);
      for (short& x : block) x = static_cast<short>(sample(rng));
      mfcc.in(block);
      fbank.in(block);
      while (fbank.outnum() > 0) frames_only.in(fbank.out());
      EXPECT_EQ(mfcc.outnum(), b) << "block " << b;  // the 2nd block completes frame 0
    }
    mfcc.flush();
    fbank.flush();
    while (fbank.outnum() > 0) frames_only.in(fbank.out());
    ASSERT_EQ(mfcc.outnum(), 5);
    while (mfcc.outnum() > 0) EXPECT_EQ(mfcc.out(), frames_only.out());
    mfcc.in(std::vector<short>(shiftlen, 100));
    mfcc.in(std::vector<short>(shiftlen, 100));
    mfcc.clear();
    fbank.clear();
    EXPECT_EQ(mfcc.outnum(), 0);
  }
  EXPECT_THROW(mfcc.in(std::vector<short>(shiftlen - 1)), std::invalid_argument);
  EXPECT_THROW(MFCC(n, m, 400, winlen, shiftlen, 16000, 0.0, 8000.0, 0.97), std::invalid_argument);
  // Built for frames only: there is no filter bank to take speech.
  EXPECT_THROW(frames_only.in(std::vector<short>(shiftlen)), std::logic_error);
  EXPECT_THROW(frames_only.flush(), std::logic_error);
  EXPECT_THROW(frames_only.get_shiftlen(), std::logic_error);
}

}  // namespace
