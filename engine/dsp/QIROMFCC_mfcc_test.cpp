/*
 * Checks MFCC against a plain evaluation of the transform. A separate FBANK with the same settings
 * receives the same samples, and its frames, run through the reference, must equal the static
 * vectors exactly. One test varies cepstrum order and bank size, one follows timing and state
 * through flush() and clear(), and the last covers rejected settings and calls.
 */
#include "QIROMFCC_mfcc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "DspTestSupport.h"
#include "fbank.h"

namespace {

// The static vector written out term by term from its definition.
std::vector<double> reference(const std::vector<double>& fb, int n, int m) {
  const double pi = 3.14159265358979;
  // The elements start at zero, which the running sum in v[1] relies on.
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

// Takes the oldest frame through the caller-storage form.
std::vector<double> take_frame(FBANK& fbank) {
  // The extra element receives the log energy stored after the channels, which reference() reads
  // as fb[m].
  std::vector<double> frame(fbank.get_veclen() + 1);
  fbank.out(frame.data());
  return frame;
}

std::vector<double> take(MFCC& mfcc) {
  std::vector<double> v(mfcc.get_veclen());
  mfcc.out(v.data());
  return v;
}

// Every static vector against the definition applied to the frames of a
// filter bank built alike, over cepstrum orders and bank sizes.
TEST(MfccTest, MatchesDefinitionOverSizes) {
  const int zeropad = 80, winlen = 400, shiftlen = 160;
  // The orders cover the groups of four: 12 and 24 fill them, 19 leaves three over, 1 leaves one,
  // and 0 yields only energy and c0. The last pair also asks for more cepstra than there are
  // channels.
  const int sizes[][2] = {{12, 20}, {12, 24}, {0, 1}, {1, 1}, {19, 20}, {24, 20}};
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> sample(-3000, 3000);
  for (const auto& size : sizes) {
    const int n = size[0], m = size[1];
    SCOPED_TRACE(testing::Message() << "n=" << n << " m=" << m);
    MFCC mfcc(MfccInSamples(n, m, zeropad, winlen, shiftlen, 16000, 0.0, 8000.0, 0.97));
    FBANK fbank(FbankInSamples(m, winlen, shiftlen, 16000, 0.0, 8000.0, 0.97), zeropad);
    EXPECT_EQ(mfcc.get_veclen(), n + 2);
    for (int b = 0; b < 4; ++b) {
      std::vector<short> block(shiftlen);
      for (short& x : block) x = static_cast<short>(sample(rng));
      mfcc.in(block.data());
      fbank.in(block);
    }
    mfcc.flush();
    fbank.flush();
    // The pad and four blocks give 80 + 640 = 720 samples, enough for three windows of 400 at a
    // shift of 160; flush() supplies the fourth frame.
    ASSERT_EQ(mfcc.outnum(), 4);
    while (fbank.outnum() > 0) {
      const std::vector<double> got = take(mfcc);
      const std::vector<double> want = reference(take_frame(fbank), n, m);
      // Exact: the basis uses pi as 3.14159265358979.
      for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << i;
    }
    // The loop is driven by the reference bank, so this catches surplus vectors in mfcc.
    EXPECT_EQ(mfcc.outnum(), 0);
  }
}

// Speech in: the filter bank's timing, flush and clear, and the forwarded
// filter-bank settings.
TEST(MfccTest, FollowsItsFilterBankThroughFlushAndClear) {
  const int n = 12, m = 24, zeropad = 80, winlen = 400, shiftlen = 160;
  MFCC mfcc(MfccInSamples(n, m, zeropad, winlen, shiftlen, 16000, 0.0, 8000.0, 0.97));
  EXPECT_EQ(mfcc.get_ceplen(), n);
  EXPECT_EQ(mfcc.get_fbanklen(), m);
  EXPECT_EQ(mfcc.get_shiftlen(), shiftlen);
  EXPECT_EQ(mfcc.get_winlen(), winlen);
  EXPECT_EQ(mfcc.get_smpfreq(), 16000);
  EXPECT_EQ(mfcc.get_lowcutoff(), 0.0);
  EXPECT_EQ(mfcc.get_highcutoff(), 8000.0);
  EXPECT_EQ(mfcc.get_preemp(), 0.97);

  FBANK fbank(FbankInSamples(m, winlen, shiftlen, 16000, 0.0, 8000.0, 0.97), zeropad);
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> sample(-3000, 3000);
  for (int pass = 0; pass < 2; ++pass) {  // clear starts the stream afresh
    for (int b = 0; b < 5; ++b) {
      std::vector<short> block(shiftlen);
      for (short& x : block) x = static_cast<short>(sample(rng));
      mfcc.in(block);
      fbank.in(block);
      // After the first block there are 80 + 160 = 240 samples, short of a window; the second
      // brings exactly 400, so the count lags the blocks by one.
      EXPECT_EQ(mfcc.outnum(), b) << "block " << b;  // the 2nd block completes frame 0
    }
    mfcc.flush();
    fbank.flush();
    ASSERT_EQ(mfcc.outnum(), 5);
    while (mfcc.outnum() > 0) EXPECT_EQ(take(mfcc), reference(take_frame(fbank), n, m));
    // These two blocks go to mfcc alone and leave both a queued vector and buffered samples. If
    // clear() kept either, the second pass would differ from the reference bank, which never saw
    // them.
    mfcc.in(std::vector<short>(shiftlen, 100));
    mfcc.in(std::vector<short>(shiftlen, 100));
    mfcc.clear();
    fbank.clear();
    EXPECT_EQ(mfcc.outnum(), 0);
  }
}

TEST(MfccTest, Misuse) {
  EXPECT_THROW(MFCC(MfccInSamples(12, 0, 80, 400, 160, 16000, 0.0, 8000.0, 0.97)),
               std::invalid_argument);
  EXPECT_THROW(MFCC(MfccInSamples(-1, 20, 80, 400, 160, 16000, 0.0, 8000.0, 0.97)),
               std::invalid_argument);
  // The cepstrum order and bank size are valid here; the exception comes from the filter bank, for
  // a zero pad as long as the window.
  EXPECT_THROW(MFCC(MfccInSamples(12, 20, 400, 400, 160, 16000, 0.0, 8000.0, 0.97)),
               std::invalid_argument);
  MFCC mfcc(MfccInSamples(12, 20, 80, 400, 160, 16000, 0.0, 8000.0, 0.97));
  // One sample short of the 160-sample shift.
  EXPECT_THROW(mfcc.in(std::vector<short>(159)), std::invalid_argument);
  // Room for 12 + 2 values, though out() throws before writing.
  double v[14];
  EXPECT_THROW(mfcc.out(v), std::out_of_range);
}

}  // namespace
