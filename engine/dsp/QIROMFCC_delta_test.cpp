/*
 * Checks DELTA against a direct computation that holds the whole sequence and clamps indices at
 * its ends, where the class works on a stream. Random sequences go through in(), flush() and
 * out(), and the drained outputs are compared with that reference. Further tests fix the behaviour
 * on constant input, after clear(), after flush() without clear(), and on bad arguments.
 */
#include "QIROMFCC_delta.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using Seq = std::vector<std::vector<double>>;

// Deltas of a whole sequence, the first vector repeated into the past and the
// last into the future.
Seq reference(const Seq& x, int win) {
  const int n = static_cast<int>(x.size());
  Seq d;
  double denominator = 0.0;
  for (int j = 1; j <= win; ++j) denominator += 2.0 * j * j;
  for (int t = 0; t < n; ++t) {
    std::vector<double> v(x[t].size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      for (int j = 1; j <= win; ++j) {
        // Clamping the index stands in for the repeated edge vectors: with n = 3, t = 2 and j = 2,
        // the future term is x[2] and the past term x[0].
        v[i] += j * (x[std::min(t + j, n - 1)][i] - x[std::max(t - j, 0)][i]);
      }
      v[i] /= denominator;
    }
    d.push_back(v);
  }
  return d;
}

Seq random_sequence(int n, int veclen, std::mt19937& rng) {
  std::uniform_real_distribution<double> value(-10.0, 10.0);
  Seq x(n, std::vector<double>(veclen));
  for (auto& v : x) {
    for (double& e : v) e = value(rng);
  }
  return x;
}

Seq drain(DELTA& delta) {
  Seq out;
  while (delta.outnum() > 0) {
    // out() writes through a raw pointer, so the vector must already have its full length.
    out.emplace_back(delta.get_veclen());
    delta.out(out.back().data());
  }
  return out;
}

void expect_near(const Seq& got, const Seq& want) {
  // The sizes are asserted first because the loops index both sequences by the length of got.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t t = 0; t < got.size(); ++t) {
    ASSERT_EQ(got[t].size(), want[t].size());
    for (std::size_t i = 0; i < got[t].size(); ++i) EXPECT_NEAR(got[t][i], want[t][i], 1e-12);
  }
}

TEST(DeltaTest, EdgesRepeatFirstAndLastVectorOverWindowsAndLengths) {
  std::mt19937 rng(3);
  for (int win : {1, 2, 3, 5}) {
    // A length of 0 must give no output, win leaves the future half one vector short, win + 1 just
    // fills it, and 2 * win + 3 makes the circular storage wrap.
    for (int n : {0, 1, 2, win, win + 1, 2 * win + 3, 17}) {
      SCOPED_TRACE(testing::Message() << "window " << win << ", " << n << " vectors");
      const Seq x = random_sequence(n, 4, rng);
      const Seq want = reference(x, win);
      DELTA delta(4, win);
      for (const auto& v : x) delta.in(v);
      // Each output waits for the window's future half.
      const Seq early = drain(delta);
      // With window 3 and 9 vectors, 6 deltas are ready here and flush() brings the other 3.
      EXPECT_EQ(static_cast<int>(early.size()), std::max(0, n - win));
      delta.flush();
      Seq all = early;
      for (auto& v : drain(delta)) all.push_back(v);
      expect_near(all, want);
    }
  }
}

TEST(DeltaTest, ConstantInputGivesZeros) {
  DELTA delta(3, 2);
  for (int t = 0; t < 6; ++t) delta.in(std::vector<double>{1.5, -2.0, 7.0});
  delta.flush();
  ASSERT_EQ(delta.outnum(), 6);
  // Exact comparison holds because each difference of equal values is exactly zero before the
  // division.
  for (const auto& d : drain(delta)) EXPECT_EQ(d, (std::vector<double>{0.0, 0.0, 0.0}));

  DELTA single(2, 2);
  single.in(std::vector<double>{4.0, 5.0});
  single.flush();
  EXPECT_EQ(drain(single), (Seq{{0.0, 0.0}}));
}

TEST(DeltaTest, ClearStartsNewSequenceAndKeepsQueuedOutputs) {
  std::mt19937 rng(5);
  const Seq a = random_sequence(5, 2, rng);
  const Seq b = random_sequence(4, 2, rng);
  DELTA delta(2, 2);
  for (const auto& v : a) delta.in(v);
  delta.flush();
  delta.clear();
  // The five deltas of the first sequence must survive clear(); the final comparison then shows
  // that no vector of a reaches the deltas of b.
  EXPECT_EQ(delta.outnum(), 5);
  for (const auto& v : b) delta.in(v);
  delta.flush();
  Seq want = reference(a, 2);
  for (auto& v : reference(b, 2)) want.push_back(v);
  expect_near(drain(delta), want);
}

TEST(DeltaTest, DataAfterFlushWithoutClearContinuesTheWindow) {
  DELTA delta(1, 1);
  delta.in(std::vector<double>{2.0});
  delta.flush();
  drain(delta);
  // The window is full of the repeated last vector: the new one completes it.
  delta.in(std::vector<double>{6.0});
  ASSERT_EQ(delta.outnum(), 1);
  double d = 0.0;
  delta.out(&d);
  // The window holds 2, 2, 6, so the delta is 1 * (6 - 2) / (2 * 1^2) = 2.
  EXPECT_DOUBLE_EQ(d, (6.0 - 2.0) / 2.0);
}

TEST(DeltaTest, Misuse) {
  EXPECT_THROW(DELTA(3, 0), std::invalid_argument);
  EXPECT_THROW(DELTA(-1, 2), std::invalid_argument);
  DELTA delta(3, 1);
  // The length check comes before the window is touched, so the flush() below still finds it
  // empty.
  EXPECT_THROW(delta.in(std::vector<double>{1.0, 2.0}), std::invalid_argument);
  double d[3];
  EXPECT_THROW(delta.out(d), std::out_of_range);
  delta.flush();  // nothing accepted: nothing to repeat
  EXPECT_EQ(delta.outnum(), 0);
}

}  // namespace
