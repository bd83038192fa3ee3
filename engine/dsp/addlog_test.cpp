#include "addlog.h"

#include <gtest/gtest.h>

#include <cmath>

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

}  // namespace
