#ifndef KAVREL_DSP_MIXTURE_SCORER_H
#define KAVREL_DSP_MIXTURE_SCORER_H

#include <vector>

#include "gmm.h"
#include "vector_path.h"

// Fast scoring of every mixture of a diagonal model against one vector, for
// the suppressor and the voice-activity models alike. A first pass scores all
// mixtures in single precision from precomputed means, inverse variances and
// per-mixture constants, laid out so that one vector operation serves several
// mixtures (a loop free of calls that the compiler vectorises). Mixtures more
// than kSpan below the best are left out: their posteriors are under e^-40, so
// they cannot change a sum of posteriors beside the best one in double
// precision, and the log-domain total drops them. Those within kExactSpan of
// the best are scored again in double precision (as GMM::calc_prob(m, x), up
// to the rounding of the last bits); the rest keep the first-pass score.
// Both passes have a plain and a wide build (vector_path.h).
//
// Not thread-safe: one scorer keeps its own scratch.
class MixtureScorer {
 public:
  // Copies what it needs of `model`; the model may go away afterwards.
  explicit MixtureScorer(const GMM& model);
  // Scores `model` from now on; reuses the storage when the sizes are the same.
  void assign(const GMM& model);

  // Replaces the means of mixture m (veclen values); its variances and
  // weight stay those last assigned. Allocates nothing.
  void set_mean(int m, const double* mean);

  int get_veclen() const { return veclen_; }
  int get_mixnum() const { return mixnum_; }

  // Scores ln(weight[m] N(x; m)) of the mixtures within kSpan of the best, in
  // mixture order: indices in index(), scores in score(). Returns their count
  // (at least 1 for a model with mixtures). A vector or model the first pass
  // cannot score finitely gets every mixture scored in double precision.
  int score_near_best(const double* x) { return score_near_best(x, kSpan, kExactSpan); }
  // The same with a narrower span and exact span (at most kSpan and kExactSpan),
  // for a caller that needs only posteriors above e^-span and can take
  // single-precision scores below e^-exact_span: log_total then leaves out the
  // terms beyond the span.
  int score_near_best(const double* x, double span, double exact_span);
  const int* index() const { return index_.data(); }
  const double* score() const { return score_.data(); }

  // The first `count` listed scores added in the log domain in mixture order
  // as addlog adds them (of two terms, one below 1e-6 of the other is
  // dropped), never below -1000000; the same up to rounding, from one
  // exponential per mixture. With `posterior`, also exp(score[k] - total)
  // into posterior[k] for k < count.
  double log_total(int count, double* posterior);

  // ln of the mixture density at x, as GMM::calc_prob(x): the mixtures added
  // in the log domain in order, never below -1000000.
  double log_density(const double* x);

  // ln of the mixture density at x from the single-precision first pass
  // alone, in *estimate, and in *error a bound on its distance from
  // log_density(x) (both passes' rounding, the omitted mixtures, addlog's
  // dropped terms): cheap when only a side of a threshold matters. False, with
  // nothing set, when the first pass cannot bound itself that well: a vector
  // or model beyond single precision, or one so far from the model that the
  // bound would be wide; then ask log_density.
  bool estimate_log_density(const double* x, double* estimate, double* error);

  // estimate_log_density in two steps, for a caller that can often decide
  // from where the estimate lies: estimate_bounds runs the first pass and
  // gives the best first-pass score in *best and the same *error (false as
  // estimate_log_density is); the estimate then lies in best .. best +
  // estimate_spread(), and estimate_after_bounds() gives it.
  bool estimate_bounds(const double* x, double* best, double* error);
  double estimate_spread() const;
  double estimate_after_bounds();

  // Mixtures within kSpan nats of the best are listed; those within
  // kExactSpan are scored in double precision, the others keep their
  // single-precision score: their posteriors are below e^-17, so its rounding
  // (about 1e-5) moves a sum of posteriors by less than 1e-12.
  static constexpr double kSpan = 40.0;
  static constexpr double kExactSpan = 17.0;

 private:
  int veclen_;
  int mixnum_;
  // Blocks of mixtures side by side, dimension by dimension, so that one
  // vector operation serves a block: 8 mixtures per block in single
  // precision for the first pass, 4 in double for the second. The last block
  // is padded with mixtures that never score near the best. The first pass's
  // blocks are kept in groups of eight blocks (the last group may hold
  // fewer), a group's blocks side by side dimension by dimension. The first pass
  // adds (root * x - scaled)^2, two multiply-adds a term, from two tables in
  // terms_ (each 64-byte aligned, table_size_ values): the roots
  // sqrt(1 / variance) and the scaled means root * mean (the rounded root),
  // rounded to single precision.
  static constexpr std::size_t kAlignFloats = 16;
  std::vector<float> terms_;
  std::size_t table_size_ = 0;
  std::size_t table_offset_ = 0;
  float* root_ivar() { return terms_.data() + table_offset_; }
  float* scaled_mean() { return terms_.data() + table_offset_ + table_size_; }
  std::vector<float> constant_;   // ln weight - gconst / 2, per mixture
  // The second pass: mixture-major rows padded with zeros to `padded_`.
  int padded_ = 0;
  // Each starts on a cache line, so that rows of whole lane sets of four
  // never straddle two.
  CacheLineVector<double> dmean_;
  CacheLineVector<double> divar_;
  std::vector<double> dconstant_;
  std::vector<float> x_;          // the input in single precision
  std::vector<double> dx_;        // the input, padded
  std::vector<float> fast_;       // first-pass scores
  float first_best_ = 0.0f;       // the best first-pass score
  std::vector<int> exact_index_;  // mixtures of the second pass
  std::vector<int> exact_position_;  // their places in index_
  std::vector<double> exact_;     // second-pass scores
  std::vector<int> index_;
  std::vector<double> score_;
  std::vector<double> linear_;  // exp(score - best) of the listed mixtures
  double reference_ = 0.0;      // the first pass's best, NaN when not finite
  // For the first pass's error bound: per dimension the largest inverse
  // variance, the largest sum over dimensions of ivar * mean^2 of a mixture,
  // and the largest constant and constant's magnitude.
  std::vector<double> max_ivar_;
  double max_mean_energy_ = 0.0;
  double max_constant_ = 0.0;
  double max_abs_constant_ = 0.0;

  // Where mixture m, dimension i is in either table.
  std::size_t position(int m, int i) const;
  // Scores x in single precision (fast_, first_best_); false when a score is NaN.
  bool first_pass(const double* x);
};

#endif  // KAVREL_DSP_MIXTURE_SCORER_H
