#include "addlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

TEST(AddlogTest, MatchesDirectSumWithinCutoff) {
  const double pairs[][2] = {{0.0, 0.0}, {-3.5, 2.25}, {10.0, 10.0 - 13.8}, {-700.0, -705.0}};
  for (const auto& p : pairs) {
    // Relative to the larger term so that very negative pairs do not underflow.
    const double hi = std::fmax(p[0], p[1]);
    const double shifted = hi + std::log(std::exp(p[0] - hi) + std::exp(p[1] - hi));
    EXPECT_NEAR(addlog(p[0], p[1]), shifted, 1e-12) << p[0] << " " << p[1];
    EXPECT_EQ(addlog(p[0], p[1]), addlog(p[1], p[0]));
  }
  EXPECT_DOUBLE_EQ(addlog(-2.5, -2.5), -2.5 + std::log(2.0));
}

TEST(AddlogTest, DropsTermsBeyondCutoffAndFloorsAtMinusOneMillion) {
  EXPECT_EQ(addlog(1.0, 1.0 + LOG_ADDMIN - 1e-9), 1.0);
  EXPECT_GT(addlog(1.0, 1.0 + LOG_ADDMIN + 1e-9), 1.0);
  EXPECT_EQ(addlog(-1e7, -2e7), -1000000.0);
  EXPECT_EQ(addlog(-1000000.0, -HUGE_VAL), -1000000.0);
  EXPECT_EQ(addlog(-5.0, -HUGE_VAL), -5.0);
}

// The array form gives addlog's results up to the rounding of the array
// exponentials and logarithms, and exactly its results at the cut-off, the
// floor and beyond finite values; the output may be one of the inputs.
TEST(AddlogTest, ArrayFormMatchesPairByPair) {
  const double inf = HUGE_VAL, nan = std::nan("");
  std::vector<double> a = {0.0, -3.5, 10.0, -700.0, 5.0, -1e7, -5.0, -inf, inf, nan, 1.0, 30.0};
  std::vector<double> b = {0.0,  2.25,  10.0 - 13.8, -705.0, 5.0 + LOG_ADDMIN - 1e-9,
                           -2e7, -inf,  -inf,        1.0,    2.0,
                           nan,  -740.0};
  // Enough pairs for several chunks and a ragged end.
  for (int i = 0; i < 150; ++i) {
    a.push_back(std::sin(i) * 20.0);
    b.push_back(std::cos(0.7 * i) * 20.0);
  }
  std::vector<double> y(a.size());
  addlog_array(a.data(), b.data(), y.data(), static_cast<int>(a.size()));
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double want = addlog(a[i], b[i]);
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(y[i])) << i;
    } else if (std::isinf(want) || std::fabs(a[i] - b[i]) > -LOG_ADDMIN) {
      EXPECT_EQ(y[i], want) << i;
    } else {
      EXPECT_NEAR(y[i], want, 4e-16 * std::max(1.0, std::fabs(want))) << i;
    }
  }
  addlog_array(a.data(), b.data(), a.data(), static_cast<int>(a.size()));
  EXPECT_EQ(std::vector<double>(a.begin() + 12, a.end()),
            std::vector<double>(y.begin() + 12, y.end()));
}

}  // namespace
