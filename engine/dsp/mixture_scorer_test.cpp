#include "mixture_scorer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "addlog.h"
#include "vector_path.h"

namespace {

// A random model shaped like the shipped ones: log filter-bank or cepstral
// means, variances spanning two orders of magnitude, uneven weights.
GMM random_model(int veclen, int mixnum, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> mean(-5.0, 15.0), variance(0.05, 5.0), weight(0.1, 1.0);
  GMM model(veclen, mixnum);
  std::vector<double> w(mixnum);
  double total = 0.0;
  for (double& v : w) total += v = weight(rng);
  std::vector<double> mu(veclen), var(veclen);
  for (int m = 0; m < mixnum; ++m) {
    for (int i = 0; i < veclen; ++i) {
      mu[i] = mean(rng);
      var[i] = variance(rng);
    }
    model.set_mean(m, mu);
    model.set_variance(m, var);
    model.set_bweight(m, std::log(w[m] / total));
  }
  return model;
}

std::vector<double> near_a_mixture(const GMM& model, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  const double* mean = model.get_mean(static_cast<int>(seed % model.get_mixnum()));
  std::vector<double> x(model.get_veclen());
  for (int i = 0; i < model.get_veclen(); ++i) x[i] = mean[i] + noise(rng);
  return x;
}

// Restores the processor's own path however a test ends.
struct PathGuard {
  ~PathGuard() {
    force_plain_path(false);
    force_wide256_path(false);
  }
};

// Every listed score is the model's own within rounding; every mixture near
// the best is listed; the total is the model's sequential log-domain sum.
void expect_matches_model(const GMM& model, MixtureScorer& scorer, const std::vector<double>& x) {
  double best = -std::numeric_limits<double>::infinity();
  for (int m = 0; m < model.get_mixnum(); ++m) best = std::max(best, model.calc_prob(m, x.data()));
  const int count = scorer.score_near_best(x.data());
  std::vector<bool> listed(model.get_mixnum(), false);
  for (int k = 0; k < count; ++k) {
    const int m = scorer.index()[k];
    if (k > 0) {
      ASSERT_LT(scorer.index()[k - 1], m) << "not in mixture order";
    }
    listed[m] = true;
    const double want = model.calc_prob(m, x.data());
    // Double precision near the best, single precision further down.
    const double tolerance = want >= best - MixtureScorer::kExactSpan + 1.0
                                 ? 1e-12 * std::fabs(want)
                                 : 1e-5 * std::fabs(want) + 1e-3;
    EXPECT_NEAR(scorer.score()[k], want, tolerance) << "mixture " << m;
  }
  for (int m = 0; m < model.get_mixnum(); ++m) {
    if (model.calc_prob(m, x.data()) >= best - MixtureScorer::kSpan + 1.0) {
      EXPECT_TRUE(listed[m]) << "mixture " << m << " near the best is missing";
    }
  }
  const double want = model.calc_prob(x.data());
  EXPECT_NEAR(scorer.log_density(x.data()), want, 1e-12 * std::fabs(want));
}

TEST(MixtureScorerTest, MatchesTheModelOverShapesAndPaths) {
  PathGuard guard;
  const struct {
    int veclen, mixnum;
  } shapes[] = {{1, 1}, {3, 2}, {7, 9}, {25, 256}, {80, 256}, {13, 17}};
  for (bool plain : {false, true}) {
    force_plain_path(plain);
    for (const auto& shape : shapes) {
      const GMM model =
          random_model(shape.veclen, shape.mixnum, shape.veclen * 1000 + shape.mixnum);
      MixtureScorer scorer(model);
      for (unsigned seed = 0; seed < 20; ++seed) {
        SCOPED_TRACE(testing::Message() << "plain " << plain << " veclen " << shape.veclen
                                        << " mixnum " << shape.mixnum << " seed " << seed);
        expect_matches_model(model, scorer, near_a_mixture(model, seed));
      }
    }
  }
}

// The wide first pass fuses its multiply-adds, the plain one rounds twice, so
// their single-precision scores differ in the last bits; the double-precision
// scores near the best, and with them the totals, are the same bits.
TEST(MixtureScorerTest, PlainAndWidePathsAgreeUpToSinglePrecisionRounding) {
  if (!wide_path_available()) GTEST_SKIP() << "no wide path on this processor";
  PathGuard guard;
  const GMM model = random_model(80, 256, 7);
  MixtureScorer scorer(model);
  for (unsigned seed = 0; seed < 20; ++seed) {
    SCOPED_TRACE(seed);
    const std::vector<double> x = near_a_mixture(model, seed);
    force_plain_path(false);
    const int count = scorer.score_near_best(x.data());
    const std::vector<int> index(scorer.index(), scorer.index() + count);
    const std::vector<double> wide(scorer.score(), scorer.score() + count);
    const double best = *std::max_element(wide.begin(), wide.end());
    const double wide_total = scorer.log_density(x.data());
    force_plain_path(true);
    ASSERT_EQ(scorer.score_near_best(x.data()), count);
    for (int k = 0; k < count; ++k) {
      ASSERT_EQ(scorer.index()[k], index[k]);
      if (wide[k] > best - MixtureScorer::kExactSpan + 1.0) {
        EXPECT_EQ(scorer.score()[k], wide[k]) << k;
      } else {
        EXPECT_NEAR(scorer.score()[k], wide[k], 1e-5 * std::fabs(wide[k]) + 1e-3) << k;
      }
    }
    EXPECT_NEAR(scorer.log_density(x.data()), wide_total, 1e-12 * std::fabs(wide_total));
  }
}

TEST(MixtureScorerTest, VectorsBeyondSinglePrecisionFallBackToDouble) {
  const GMM model = random_model(25, 256, 3);
  MixtureScorer scorer(model);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (double bad : {1e30, -1e30, 1e200, inf, nan}) {
    std::vector<double> x = near_a_mixture(model, 1);
    x[3] = bad;
    SCOPED_TRACE(bad);
    const double want = model.calc_prob(x.data());
    const double got = scorer.log_density(x.data());
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      EXPECT_NEAR(got, want, 1e-12 * std::fabs(want));
    }
  }
}

TEST(MixtureScorerTest, ZeroWeightMixturesAreNeverListed) {
  GMM model = random_model(5, 8, 4);
  model.set_bweight(2, -std::numeric_limits<double>::infinity());
  MixtureScorer scorer(model);
  const std::vector<double> x(model.get_mean(2), model.get_mean(2) + 5);
  const int count = scorer.score_near_best(x.data());
  for (int k = 0; k < count; ++k) EXPECT_NE(scorer.index()[k], 2);
  EXPECT_NEAR(scorer.log_density(x.data()), model.calc_prob(x.data()), 1e-10);
}

TEST(MixtureScorerTest, AssignScoresTheNewModel) {
  const GMM first = random_model(25, 64, 5), second = random_model(25, 64, 6);
  MixtureScorer scorer(first);
  scorer.assign(second);
  const std::vector<double> x = near_a_mixture(second, 2);
  expect_matches_model(second, scorer, x);
}

// New means for some mixtures (the last block's padding lanes and a full
// block's among them) score exactly as a model assigned with them.
TEST(MixtureScorerTest, SetMeanScoresAsTheModelWithThoseMeans) {
  const GMM first = random_model(25, 70, 8), second = random_model(25, 70, 9);
  GMM changed = first;
  MixtureScorer scorer(first), reference(first);
  for (int m : {0, 7, 8, 33, 69}) {
    changed.set_mean(m, second.get_mean(m));
    scorer.set_mean(m, second.get_mean(m));
  }
  reference.assign(changed);
  for (unsigned seed : {0u, 7u, 33u, 69u}) {
    const std::vector<double> x = near_a_mixture(changed, seed);
    const int count = reference.score_near_best(x.data());
    ASSERT_EQ(scorer.score_near_best(x.data()), count);
    for (int k = 0; k < count; ++k) {
      EXPECT_EQ(scorer.index()[k], reference.index()[k]);
      EXPECT_EQ(scorer.score()[k], reference.score()[k]);
    }
    expect_matches_model(changed, scorer, x);
  }
}

// The first-pass estimate keeps to its own bound around log_density on vectors near the model
// and far from it, on both paths; the bound stays small where the model has its data, and the
// estimate declines vectors beyond single precision.
TEST(MixtureScorerTest, EstimateStaysWithinItsBoundOfTheDensity) {
  PathGuard guard;
  const struct {
    int veclen, mixnum;
  } shapes[] = {{1, 1}, {3, 2}, {7, 9}, {25, 256}, {80, 256}};
  for (bool plain : {false, true}) {
    force_plain_path(plain);
    for (const auto& shape : shapes) {
      const GMM model = random_model(shape.veclen, shape.mixnum, shape.veclen * 1000 + shape.mixnum);
      MixtureScorer scorer(model);
      for (unsigned seed = 0; seed < 40; ++seed) {
        std::vector<double> x = near_a_mixture(model, seed);
        // Every fourth vector far from every mixture: scores of thousands of nats.
        if (seed % 4 == 3) {
          for (double& v : x) v = 20.0 * v - 100.0;
        }
        SCOPED_TRACE(testing::Message() << "plain " << plain << " veclen " << shape.veclen
                                        << " mixnum " << shape.mixnum << " seed " << seed);
        double estimate = 0.0, error = 0.0;
        const bool known = scorer.estimate_log_density(x.data(), &estimate, &error);
        const double want = scorer.log_density(x.data());
        if (seed % 4 != 3) {
          ASSERT_TRUE(known);
          EXPECT_LT(error, 0.01);
        }
        if (known) {
          EXPECT_LE(std::fabs(estimate - want), error) << estimate << " against " << want;
          EXPECT_LT(error, 0.05);
        }
        // In two steps: the same estimate and bound, the estimate between the best first-pass
        // score and that plus the spread.
        double best = 0.0, bound = 0.0;
        ASSERT_EQ(scorer.estimate_bounds(x.data(), &best, &bound), known);
        if (known) {
          EXPECT_EQ(bound, error);
          EXPECT_EQ(scorer.estimate_after_bounds(), estimate);
          EXPECT_LE(best, estimate);
          EXPECT_LE(estimate, best + scorer.estimate_spread());
        }
      }
    }
  }
  const GMM model = random_model(25, 256, 3);
  MixtureScorer scorer(model);
  for (double bad : {1e30, -1e30, 1e200, std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
    std::vector<double> x = near_a_mixture(model, 1);
    x[3] = bad;
    double estimate = 0.0, error = 0.0;
    EXPECT_FALSE(scorer.estimate_log_density(x.data(), &estimate, &error)) << bad;
  }
  // Means replaced one mixture at a time, some far larger than any assigned, keep to the bound.
  const GMM other = random_model(25, 256, 4);
  std::vector<double> mean(25);
  for (int m = 0; m < 256; m += 3) {
    for (int i = 0; i < 25; ++i) mean[i] = 40.0 * other.get_mean(m)[i];
    scorer.set_mean(m, mean.data());
  }
  for (unsigned seed = 0; seed < 30; ++seed) {
    std::vector<double> x = near_a_mixture(other, seed * 3);
    for (double& v : x) v *= 40.0;
    double estimate = 0.0, error = 0.0;
    if (scorer.estimate_log_density(x.data(), &estimate, &error)) {
      EXPECT_LE(std::fabs(estimate - scorer.log_density(x.data())), error) << seed;
    }
  }
}

}  // namespace

namespace {

// The AVX-512 first pass takes two blocks a lane set and whole groups of
// eight blocks, the rest as the AVX2 build does, and the listing sixteen
// mixtures a step; every mixture takes the same steps in both, so lists,
// scores (those rescored in double precision at their places) and estimates
// are the same bits. Shapes with two groups and more, one group and a part,
// and less than a group, some with a part of a lane set of sixteen.
TEST(MixtureScorerTest, Wide512AndWide256BuildsGiveTheSameBits) {
  if (!wide512_path_available()) GTEST_SKIP() << "no AVX-512 on this processor";
  PathGuard guard;
  const struct {
    int veclen, mixnum;
  } shapes[] = {{80, 256}, {80, 200}, {25, 256}, {24, 72}, {13, 17}};
  for (const auto& shape : shapes) {
    const GMM model = random_model(shape.veclen, shape.mixnum, shape.mixnum + 3);
    MixtureScorer scorer(model);
    for (unsigned seed = 0; seed < 10; ++seed) {
      SCOPED_TRACE(testing::Message() << "veclen " << shape.veclen << " mixnum " << shape.mixnum
                                      << " seed " << seed);
      const std::vector<double> x = near_a_mixture(model, seed);
      std::vector<int> index[2];
      std::vector<double> score[2];
      double estimate[2] = {}, error[2] = {};
      bool estimated[2] = {};
      for (int narrow = 0; narrow < 2; ++narrow) {
        force_wide256_path(narrow == 1);
        // Far from every mixture too, where few are listed.
        const double span = seed % 2 ? 4.0 : MixtureScorer::kSpan;
        const int count = scorer.score_near_best(x.data(), span, 2.0);
        index[narrow].assign(scorer.index(), scorer.index() + count);
        score[narrow].assign(scorer.score(), scorer.score() + count);
        estimated[narrow] = scorer.estimate_log_density(x.data(), &estimate[narrow], &error[narrow]);
      }
      EXPECT_EQ(index[0], index[1]);
      EXPECT_EQ(score[0], score[1]);
      EXPECT_EQ(estimated[0], estimated[1]);
      EXPECT_EQ(estimate[0], estimate[1]);
      EXPECT_EQ(error[0], error[1]);
    }
  }
}

}  // namespace
