#ifndef KAVREL_DSP_QIROMFCC_DELTA_H
#define KAVREL_DSP_QIROMFCC_DELTA_H

#include <vector>

#include "block_queue.h"

// Regression (delta) coefficients over a window of 2 * deltawinlen + 1
// vectors. The first vector of a sequence is repeated into the past and
// flush() repeats the last one into the future, so after flush() there is one
// output per accepted vector; output k belongs to input k.
class DELTA {
 public:
  // Throws std::invalid_argument unless veclen >= 0 and deltawinlen >= 1.
  DELTA(int veclen, int deltawinlen);
  virtual ~DELTA() = default;

  // Accepts the first veclen values. The vector form throws
  // std::invalid_argument when x is shorter.
  void in(const double* x);
  void in(const std::vector<double>& x);
  // Ends the sequence. The window keeps its state: clear() starts a new one.
  void flush();
  // Empties the window; queued outputs stay.
  void clear();

  int outnum() const { return queue_.size(); }
  // Removes the oldest delta vector into d[0 .. veclen - 1]; throws
  // std::out_of_range when none is ready.
  void out(double* d);

  int get_veclen() const { return veclen_; }
  int get_deltawinlen() const { return winlen_; }

 private:
  // Storage of window offset -winlen .. winlen; the window shifts by moving
  // head_ instead of the vectors.
  double* slot(int offset);
  void store(int offset, const double* x);

  int veclen_;
  int winlen_;
  int slots_;           // 2 * winlen + 1
  double denominator_;  // 2 * (1^2 + .. + winlen^2)
  std::vector<double> window_;
  int head_ = 0;              // storage slot of offset -winlen
  int position_ = -1;         // offset of the newest vector, -1 when empty
  std::vector<double> last_;  // copy of the newest vector for flush()
  BlockQueue<double> queue_;
};

#endif  // KAVREL_DSP_QIROMFCC_DELTA_H
