#ifndef KAVREL_TOOLS_GMMTRAINER_H
#define KAVREL_TOOLS_GMMTRAINER_H

#include <functional>
#include <vector>

#include "FrameSet.h"
#include "gmm.h"

struct GmmTrainOptions {
  int mixtures = 32;
  // EM passes after every binary split, before the next split.
  int split_iterations = 4;
  // Most EM passes at the final mixture count.
  int final_iterations = 30;
  // The final passes stop once the average log-likelihood per frame gains less.
  double tolerance = 1e-4;
  // Lower bound of every variance, as a fraction of the variance of all data
  // in that dimension (keeps components from collapsing onto a few frames).
  double variance_floor = 0.01;
};

// One EM pass: the mixture count it ran at and the average log-likelihood
// per frame of the data under the parameters the pass started from.
struct EmIteration {
  int mixtures;
  int iteration;
  double log_likelihood;
};

// Maximum-likelihood training of a diagonal-covariance Gaussian mixture by EM,
// grown by binary splitting from a single Gaussian: every split moves the two
// halves of a component apart by 0.2 standard deviations, so training is
// deterministic and needs no random start. The components split first are
// those holding the largest share of the data's scatter (weight times
// variance relative to the data's), which are the likeliest to cover more
// than one cluster.
class GmmTrainer {
 public:
  using Report = std::function<void(const EmIteration&)>;

  // Throws std::invalid_argument for an empty data set, a mixture count below
  // 1 or above the frame count, or a variance floor that is not positive.
  GmmTrainer(const FrameSet& data, const GmmTrainOptions& options);
  virtual ~GmmTrainer() = default;

  // Runs the training; `report` (optional) sees every EM pass.
  GMM train(const Report& report = Report());

  // Variance floor per dimension used for this data.
  const std::vector<double>& variance_floor() const { return floor_; }

  // Average log-likelihood per frame, scored with the engine's own model.
  static double average_log_likelihood(const GMM& model, const FrameSet& data);

 private:
  struct Component {
    double weight;
    std::vector<double> mean;
    std::vector<double> variance;
  };

  // One E and M step over all data; returns the average log-likelihood per
  // frame before the update.
  double em_pass();
  // Weight times the sum of the variances relative to the data's.
  double spread(const Component& c) const;
  // Halves the weight of `source` and moves the two halves apart.
  void halve(Component& source, Component& half);
  void split(int count);
  // Replaces components too thin to estimate by halves of the widest ones.
  void refill_thin_components();

  const FrameSet& data_;
  GmmTrainOptions options_;
  std::vector<double> floor_;
  std::vector<double> total_variance_;
  std::vector<Component> components_;
};

#endif  // KAVREL_TOOLS_GMMTRAINER_H
