/*
 * Trains models on synthetic 2-D frames and checks them against what is known about the data: the
 * true parameters, the rise of the log-likelihood from pass to pass, the variance floor, refused
 * settings and a round trip through a model file. All tests but the constant-dimension one get
 * their frames from draw(), whose fixed seeds make a run repeatable. Trained components come in no
 * promised order, so nearest() pairs them with the true ones. The model hands out weights as logs,
 * hence the exp() before a comparison with plain weights.
 */
#include "GmmTrainer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

#include "GmmWriter.h"
#include "gmm.h"

namespace {

struct TrueComponent {
  double weight;
  double mean[2];
  double sd[2];
};

// Three well separated 2-D components of unequal weight and spread.
const TrueComponent kTruth[] = {
    {0.5, {0.0, 0.0}, {1.0, 0.5}},
    {0.3, {6.0, 6.0}, {0.7, 1.2}},
    {0.2, {-6.0, 5.0}, {1.5, 0.8}},
};

// Picks a component by weight for each frame, then scales and shifts one standard normal draw per
// dimension. Braced values are evaluated left to right, so dimension 0 takes the earlier draw.
FrameSet draw(int frames, unsigned seed) {
  std::mt19937 rng(seed);
  std::discrete_distribution<int> pick({kTruth[0].weight, kTruth[1].weight, kTruth[2].weight});
  std::normal_distribution<double> normal(0.0, 1.0);
  FrameSet data(2);
  for (int t = 0; t < frames; ++t) {
    const TrueComponent& c = kTruth[pick(rng)];
    const double x[2] = {c.mean[0] + c.sd[0] * normal(rng), c.mean[1] + c.sd[1] * normal(rng)};
    data.append(x);
  }
  return data;
}

// Compares Euclidean distances between means; on a tie the lower index stays.
int nearest(const GMM& model, const double* mean) {
  int best = 0;
  double best_d = INFINITY;
  for (int m = 0; m < model.get_mixnum(); ++m) {
    const double* mu = model.get_mean(m);
    const double d = std::hypot(mu[0] - mean[0], mu[1] - mean[1]);
    if (d < best_d) best_d = d, best = m;
  }
  return best;
}

// With 8000 frames the sampling error of a mean is below 0.05 and of a
// weight below 0.01; the tolerances leave room for that, not for a wrong fit.
TEST(GmmTrainer, RecoversAKnownThreeComponentMixture) {
  const FrameSet data = draw(8000, 7);
  GmmTrainOptions options;
  options.mixtures = 3;
  // The data's variance in dimension 1 is about 8.6, so this floor is about 0.009 there, far below
  // the smallest true variance of 0.5 * 0.5 = 0.25, and cannot distort the fit.
  options.variance_floor = 1e-3;
  GmmTrainer trainer(data, options);
  const GMM model = trainer.train();
  ASSERT_EQ(model.get_mixnum(), 3);
  ASSERT_EQ(model.get_veclen(), 2);

  std::vector<bool> used(3, false);
  for (const TrueComponent& c : kTruth) {
    const int m = nearest(model, c.mean);
    EXPECT_FALSE(used[m]) << "two true components fit by one mixture";
    used[m] = true;
    EXPECT_NEAR(std::exp(model.get_bweight(m)), c.weight, 0.03);
    for (int i = 0; i < 2; ++i) {
      EXPECT_NEAR(model.get_mean(m)[i], c.mean[i], 0.15);
      EXPECT_NEAR(std::sqrt(model.get_variance(m)[i]), c.sd[i], 0.1 * c.sd[i]);
    }
  }
}

TEST(GmmTrainer, LogLikelihoodNeverDecreasesAtAFixedMixtureCount) {
  const FrameSet data = draw(3000, 11);
  // 3 and 5 are not powers of two, so doubling the mixture count alone does not reach them.
  for (int mixtures : {1, 3, 5, 8}) {
    GmmTrainOptions options;
    options.mixtures = mixtures;
    options.tolerance = -1.0;  // run every final pass
    options.final_iterations = 15;
    std::vector<EmIteration> passes;
    GmmTrainer trainer(data, options);
    const GMM model = trainer.train([&](const EmIteration& e) { passes.push_back(e); });
    EXPECT_EQ(model.get_mixnum(), mixtures);
    double weights = 0.0;
    for (int m = 0; m < mixtures; ++m) weights += std::exp(model.get_bweight(m));
    EXPECT_NEAR(weights, 1.0, 1e-9);

    int final_passes = 0;
    for (std::size_t k = 1; k < passes.size(); ++k) {
      // Passes at smaller counts are left out, because a split changes the model between two
      // passes and the likelihood need not rise across it.
      if (passes[k].mixtures != mixtures || passes[k - 1].mixtures != mixtures) continue;
      ++final_passes;
      EXPECT_GE(passes[k].log_likelihood, passes[k - 1].log_likelihood - 1e-9)
          << "mixtures " << mixtures << " pass " << passes[k].iteration;
    }
    // 15 passes at the final count make 14 neighbouring pairs, so a run that stopped early fails
    // here.
    EXPECT_GE(final_passes, 14);
    // The report is the likelihood the engine's scorer gives (one pass later, less the cut-off of
    // its log addition).
    EXPECT_GE(GmmTrainer::average_log_likelihood(model, data), passes.back().log_likelihood - 1e-4);
  }
}

// Dimension 1 is 3.0 in every frame, so its variance is zero and so is any fraction of it; the
// floor must still come out positive.
TEST(GmmTrainer, VarianceFloorHoldsForAConstantDimension) {
  FrameSet data(2);
  for (int t = 0; t < 400; ++t) {
    const double x[2] = {static_cast<double>(t % 7), 3.0};
    data.append(x);
  }
  GmmTrainOptions options;
  options.mixtures = 4;
  GmmTrainer trainer(data, options);
  const GMM model = trainer.train();
  for (int m = 0; m < model.get_mixnum(); ++m) {
    EXPECT_GE(model.get_variance(m)[0], trainer.variance_floor()[0]);
    EXPECT_GE(model.get_variance(m)[1], trainer.variance_floor()[1]);
    EXPECT_GT(trainer.variance_floor()[1], 0.0);
  }
  EXPECT_TRUE(std::isfinite(GmmTrainer::average_log_likelihood(model, data)));
}

// Each case breaks one rule: no frames, no mixtures, 11 mixtures for 10 frames, and a zero floor.
TEST(GmmTrainer, RejectsUnusableSettings) {
  const FrameSet data = draw(10, 3);
  const FrameSet empty(2);
  struct Case {
    const FrameSet* data;
    int mixtures;
    double floor;
  } cases[] = {{&empty, 1, 0.01}, {&data, 0, 0.01}, {&data, 11, 0.01}, {&data, 2, 0.0}};
  for (const Case& c : cases) {
    GmmTrainOptions options;
    options.mixtures = c.mixtures;
    options.variance_floor = c.floor;
    EXPECT_THROW(GmmTrainer(*c.data, options), std::invalid_argument)
        << c.mixtures << " " << c.floor;
  }
}

TEST(GmmWriter, ModelReadsBackWithTheEngineReader) {
  const FrameSet data = draw(2000, 5);
  GmmTrainOptions options;
  options.mixtures = 4;
  const GMM model = GmmTrainer(data, options).train();

  const std::string path = std::string(KAVREL_BINARY_DIR) + "/gmm_writer_test.gmm";
  {
    // The inner block closes the file at its end, so buffered text is written out before the
    // reader opens it.
    std::ofstream out(path);
    write_gmm(model, out);
  }
  // Starts at another size than the file's, so the size checks below show that reading sets it.
  GMM read(1, 1);
  const GMM::ReadResult result = read.read(path);
  // Removed before the assertions, so a failed one leaves no file behind.
  std::remove(path.c_str());
  ASSERT_TRUE(result.ok) << result.message;
  ASSERT_EQ(read.get_veclen(), 2);
  ASSERT_EQ(read.get_mixnum(), 4);
  for (int m = 0; m < 4; ++m) {
    // Weights are written as exp() of the stored log, so they are compared with a small tolerance;
    // means and variances are printed directly.
    EXPECT_NEAR(read.get_bweight(m), model.get_bweight(m), 1e-12);
    for (int i = 0; i < 2; ++i) {
      EXPECT_DOUBLE_EQ(read.get_mean(m)[i], model.get_mean(m)[i]);
      EXPECT_DOUBLE_EQ(read.get_variance(m)[i], model.get_variance(m)[i]);
    }
  }
  for (std::size_t t = 0; t < 50; ++t) {
    EXPECT_NEAR(read.calc_prob(data.row(t)), model.calc_prob(data.row(t)), 1e-9);
  }
}

}  // namespace
