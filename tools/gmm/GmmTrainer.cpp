/*
 * Trains a Gaussian mixture with diagonal covariances by expectation-maximisation, growing it from
 * a single component. The constructor fits one Gaussian to all frames and takes from it the
 * variance floors and the total variances that `spread` divides by. train then repeats a cycle of
 * splitting the widest components, running em_pass and refilling thin ones until the requested
 * count is reached, and ends with passes over the full mixture alone. These steps all change
 * components_ in place, so their order matters.
 */
#include "GmmTrainer.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace {

// Same rounded ln(2*pi) as the engine's scorer, so reported likelihoods agree.
const double kLog2Pi = 1.83787706640935;
// Keeps an emptied component's log weight finite.
const double kMinWeight = 1e-300;

}  // namespace

// Weighted sum of variances, each relative to that of the whole data, so dimensions on different
// scales can be added. Both the split order and the refill use it to find the widest component.
double GmmTrainer::spread(const Component& c) const {
  double s = 0.0;
  for (int i = 0; i < data_.dim; ++i) s += c.variance[i] / total_variance_[i];
  return c.weight * s;
}

void GmmTrainer::halve(Component& source, Component& half) {
  // The weight is halved before the copy, so the two halves together keep the original weight.
  source.weight *= 0.5;
  half = source;
  for (int i = 0; i < data_.dim; ++i) {
    // The means move 0.2 standard deviations apart from the centre, since identical halves would
    // get identical updates and never separate. Mean 1 with variance 4 gives 0.6 and 1.4.
    const double step = 0.2 * std::sqrt(source.variance[i]);
    source.mean[i] -= step;
    half.mean[i] += step;
  }
}

GmmTrainer::GmmTrainer(const FrameSet& data, const GmmTrainOptions& options)
    : data_(data), options_(options), floor_(data.dim, 0.0), total_variance_(data.dim, 0.0) {
  const std::size_t n = data.size();
  if (data.dim < 1 || n == 0) throw std::invalid_argument("no training frames");
  if (options.mixtures < 1 || static_cast<std::size_t>(options.mixtures) > n) {
    throw std::invalid_argument("mixture count must be between 1 and the frame count");
  }
  // Written as a negation so that NaN is rejected too.
  if (!(options.variance_floor > 0.0)) throw std::invalid_argument("variance floor must be > 0");

  Component all{1.0, std::vector<double>(data.dim, 0.0), std::vector<double>(data.dim, 0.0)};
  for (std::size_t t = 0; t < n; ++t) {
    const double* x = data.row(t);
    for (int i = 0; i < data.dim; ++i) all.mean[i] += x[i];
  }
  for (int i = 0; i < data.dim; ++i) all.mean[i] /= n;
  for (std::size_t t = 0; t < n; ++t) {
    const double* x = data.row(t);
    for (int i = 0; i < data.dim; ++i)
      all.variance[i] += (x[i] - all.mean[i]) * (x[i] - all.mean[i]);
  }
  for (int i = 0; i < data.dim; ++i) {
    all.variance[i] /= n;
    total_variance_[i] = std::max(all.variance[i], 1e-12);
    // A constant dimension still needs a usable floor.
    floor_[i] = std::max(options.variance_floor * all.variance[i], 1e-6);
    all.variance[i] = std::max(all.variance[i], floor_[i]);
  }
  components_.push_back(all);
}

GMM GmmTrainer::train(const Report& report) {
  auto run = [&](int iteration) {
    const double ll = em_pass();
    if (report) report({static_cast<int>(components_.size()), iteration, ll});
    return ll;
  };

  while (static_cast<int>(components_.size()) < options_.mixtures) {
    const int m = static_cast<int>(components_.size());
    // Doubles the mixture until the remainder is smaller: for 5 components the counts go 1, 2, 4,
    // 5.
    split(std::min(m, options_.mixtures - m));
    for (int it = 0; it < options_.split_iterations; ++it) {
      run(it);
      refill_thin_components();
    }
  }
  double previous = 0.0;
  for (int it = 0; it < options_.final_iterations; ++it) {
    const double ll = run(it);
    // The first pass has no earlier likelihood to compare with, so the test starts at the second.
    if (it > 0 && ll - previous < options_.tolerance) break;
    previous = ll;
  }

  GMM model(data_.dim, static_cast<int>(components_.size()));
  for (std::size_t m = 0; m < components_.size(); ++m) {
    // The model takes log weights, and a weight of zero would give minus infinity.
    model.set_bweight(static_cast<int>(m), std::log(std::max(components_[m].weight, kMinWeight)));
    model.set_mean(static_cast<int>(m), components_[m].mean);
    model.set_variance(static_cast<int>(m), components_[m].variance);
  }
  return model;
}

// One pass: shares each frame among the components, then re-estimates them from their shares. The
// returned average log likelihood belongs to the parameters held on entry, not to the updated
// ones.
double GmmTrainer::em_pass() {
  const int dim = data_.dim;
  const std::size_t mixtures = components_.size();
  const std::size_t n = data_.size();

  // Per component: log weight minus half the normalising constant, and 1/variance.
  std::vector<double> constant(mixtures);
  std::vector<double> inverse(mixtures * dim);
  for (std::size_t m = 0; m < mixtures; ++m) {
    const Component& c = components_[m];
    double g = dim * kLog2Pi;
    for (int i = 0; i < dim; ++i) {
      g += std::log(c.variance[i]);
      inverse[m * dim + i] = 1.0 / c.variance[i];
    }
    constant[m] = std::log(std::max(c.weight, kMinWeight)) - 0.5 * g;
  }

  std::vector<double> occupancy(mixtures, 0.0);
  std::vector<double> sum(mixtures * dim, 0.0);
  std::vector<double> square(mixtures * dim, 0.0);
  std::vector<double> score(mixtures);
  double total = 0.0;
  for (std::size_t t = 0; t < n; ++t) {
    const double* x = data_.row(t);
    double best = -INFINITY;
    for (std::size_t m = 0; m < mixtures; ++m) {
      const double* mean = components_[m].mean.data();
      const double* inv = &inverse[m * dim];
      double d = 0.0;
      for (int i = 0; i < dim; ++i) d += (x[i] - mean[i]) * (x[i] - mean[i]) * inv[i];
      score[m] = constant[m] - 0.5 * d;
      best = std::max(best, score[m]);
    }
    double norm = 0.0;
    for (std::size_t m = 0; m < mixtures; ++m) {
      // Scores are taken relative to the best one before exponentiation. With scores of -1000 and
      // -1001, exp would give zero for both; relative to the best they become 1 and about 0.37,
      // and `best` is added back in the log domain.
      score[m] = std::exp(score[m] - best);
      norm += score[m];
    }
    total += best + std::log(norm);
    for (std::size_t m = 0; m < mixtures; ++m) {
      const double gamma = score[m] / norm;
      // A negligible share is not accumulated, which saves the inner loop for far-off components.
      if (gamma < 1e-12) continue;
      occupancy[m] += gamma;
      double* s = &sum[m * dim];
      double* q = &square[m * dim];
      for (int i = 0; i < dim; ++i) {
        s[i] += gamma * x[i];
        q[i] += gamma * x[i] * x[i];
      }
    }
  }

  for (std::size_t m = 0; m < mixtures; ++m) {
    Component& c = components_[m];
    c.weight = occupancy[m] / n;
    // An emptied component keeps its place; only its weight tells.
    if (occupancy[m] <= 0.0) continue;
    for (int i = 0; i < dim; ++i) {
      const double mean = sum[m * dim + i] / occupancy[m];
      // Mean of the squares minus the square of the mean. Rounding or a component sitting on one
      // point can bring this to zero or below, so the floor is applied before it is stored.
      const double variance = square[m * dim + i] / occupancy[m] - mean * mean;
      c.mean[i] = mean;
      c.variance[i] = std::max(variance, floor_[i]);
    }
  }
  return total / n;
}

void GmmTrainer::split(int count) {
  // Ranks indices rather than components, so appending new halves leaves the ranking valid.
  // `count` must not exceed the current number of components, which train ensures.
  std::vector<std::size_t> order(components_.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return spread(components_[a]) > spread(components_[b]);
  });
  for (int k = 0; k < count; ++k) {
    Component half;
    halve(components_[order[k]], half);
    components_.push_back(half);
  }
}

void GmmTrainer::refill_thin_components() {
  // Fewer frames than dimensions cannot give a variance estimate.
  const double thin = static_cast<double>(data_.dim) / data_.size();
  for (std::size_t m = 0; m < components_.size(); ++m) {
    // The weight is the share of frames, so with 24 dimensions and 2400 frames a component is thin
    // below 0.01, that is, 24 frames.
    if (components_[m].weight >= thin) continue;
    // Searched anew for each thin component, because the halving before it has changed the
    // weights.
    std::size_t widest = 0;
    for (std::size_t k = 1; k < components_.size(); ++k) {
      if (spread(components_[k]) > spread(components_[widest])) widest = k;
    }
    // Halving a component into itself would only lose half its weight.
    if (widest == m) continue;
    halve(components_[widest], components_[m]);
  }
}

double GmmTrainer::average_log_likelihood(const GMM& model, const FrameSet& data) {
  double total = 0.0;
  for (std::size_t t = 0; t < data.size(); ++t) total += model.calc_prob(data.row(t));
  // An empty set gives 0 instead of a division by zero.
  return data.size() > 0 ? total / data.size() : 0.0;
}
