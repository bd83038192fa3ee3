#ifndef KAVREL_DSP_GMM_H
#define KAVREL_DSP_GMM_H

#include <string>
#include <vector>

// Normalising constant of a diagonal Gaussian: D * ln(2*pi) + sum ln(variance[i]).
double calc_gconst(int veclen, const double* variance);

// Gaussian mixture with diagonal covariances, scored in the log domain.
// Mixture weights are held as natural logarithms.
class GMM {
 public:
  // Outcome of reading a model file; `message` is the exact text to report.
  struct ReadResult {
    bool ok;
    std::string message;
  };

  // Every weight ln(1/mixnum), every mean 0, every variance 1.
  GMM(int veclen, int mixnum);
  // Reads a model file; on failure writes the reader's message to standard
  // error and ends the process with status 1 (a model is a start-up need).
  explicit GMM(const std::string& path);
  virtual ~GMM() = default;
  GMM(const GMM&) = default;
  GMM& operator=(const GMM&) = default;
  GMM(GMM&&) = default;
  GMM& operator=(GMM&&) = default;

  // Replaces this model with the one in the file at `path`. On failure the
  // model is left unchanged and the result carries the message.
  ReadResult read(const std::string& path);

  int get_veclen() const { return veclen_; }
  int get_mixnum() const { return mixnum_; }

  double get_bweight(int m) const { return logweight_[m]; }
  void set_bweight(int m, double logweight) { logweight_[m] = logweight; }

  const double* get_mean(int m) const { return &mean_[offset(m)]; }
  const double* get_variance(int m) const { return &variance_[offset(m)]; }
  // Each copies get_veclen() values; the vector forms throw
  // std::invalid_argument when given fewer.
  void set_mean(int m, const std::vector<double>& mean);
  void set_mean(int m, const double* mean);
  void set_variance(int m, const std::vector<double>& variance);
  void set_variance(int m, const double* variance);

  // ln(weight[m] * N(x; mean[m], variance[m])).
  double calc_prob(int m, const double* x) const;
  // ln of the mixture density at x; never below -1000000.
  double calc_prob(const double* x) const;

 private:
  std::size_t offset(int m) const { return static_cast<std::size_t>(m) * veclen_; }

  int veclen_ = 0;
  int mixnum_ = 0;
  std::vector<double> logweight_;
  std::vector<double> mean_;      // mixnum x veclen, row per mixture
  std::vector<double> variance_;  // mixnum x veclen, row per mixture
  std::vector<double> gconst_;
};

#endif  // KAVREL_DSP_GMM_H
