#ifndef KAVREL_DSP_QIROMFCC_MFCC_H
#define KAVREL_DSP_QIROMFCC_MFCC_H

#include <deque>
#include <vector>

// Mel cepstrum of log filter-bank frames. Each input frame holds fbanklen log
// channel values followed by the log frame energy; each output ("static")
// vector holds ceplen + 2 values: ln E, c0, c1 .. c<ceplen>. No liftering.
class MFCC {
 public:
  // Throws std::invalid_argument unless ceplen >= 0 and fbanklen >= 1.
  MFCC(int ceplen, int fbanklen);
  virtual ~MFCC() = default;

  // Converts one filter-bank frame of fbanklen + 1 values. The vector form
  // throws std::invalid_argument when the frame is shorter.
  void in(const double* fbank);
  void in(const std::vector<double>& fbank);
  // Empties the output queue.
  void clear();

  int outnum() const { return static_cast<int>(queue_.size()); }
  // Oldest static vector; throws std::out_of_range when none is ready.
  std::vector<double> out();

  int get_ceplen() const { return ceplen_; }
  int get_fbanklen() const { return fbanklen_; }
  int get_veclen() const { return ceplen_ + 2; }

 private:
  int ceplen_;
  int fbanklen_;
  double scale_;             // sqrt(2 / fbanklen)
  std::vector<double> cos_;  // ceplen x fbanklen DCT-II basis, row i-1 for c<i>
  std::deque<std::vector<double>> queue_;
};

#endif  // KAVREL_DSP_QIROMFCC_MFCC_H
