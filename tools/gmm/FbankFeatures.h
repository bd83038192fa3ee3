#ifndef KAVREL_TOOLS_FBANKFEATURES_H
#define KAVREL_TOOLS_FBANKFEATURES_H

#include <vector>

#include "FrameSet.h"
#include "fbank.h"

// The clean-speech features of the noise suppressor: the log channel values
// (without the log energy) of the same filter bank, framed the same way (frame
// n centred on block n), one vector per frame shift of input.
class FbankFeatures {
 public:
  // Throws std::invalid_argument for settings the filter bank cannot take.
  explicit FbankFeatures(const FbankOptions& options);
  virtual ~FbankFeatures() = default;

  int dim() const { return fbank_.get_veclen(); }
  int shift() const { return fbank_.get_shiftlen(); }

  // Appends one vector per started frame shift of a whole signal; the last
  // block is completed with zeros. Throws std::invalid_argument unless
  // out.dim equals dim().
  void add_signal(const std::vector<short>& samples, FrameSet& out);

 private:
  FBANK fbank_;
  std::vector<short> block_;
  std::vector<double> frame_;
};

#endif  // KAVREL_TOOLS_FBANKFEATURES_H
