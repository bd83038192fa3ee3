#ifndef KAVREL_TOOLS_FBANKFEATURES_H
#define KAVREL_TOOLS_FBANKFEATURES_H

#include <vector>

#include "FrameSet.h"
#include "fbank.h"

// Filter-bank settings in the units of the suppressor module's options; the
// defaults are that module's defaults.
struct FbankSettings {
  int channels = 24;
  double frame_ms = 20.0;
  double shift_ms = 10.0;
  int sampling_frequency = 16000;
  double low_cutoff = 0.0;
  double high_cutoff = 8000.0;
  double preemphasis = 0.98;
};

// The clean-speech features of the noise suppressor: the log channel values
// (without the log energy) of the same filter bank, framed the same way (frame
// n centred on block n), one vector per frame shift of input.
class FbankFeatures {
 public:
  // Throws std::invalid_argument for settings the filter bank cannot take.
  explicit FbankFeatures(const FbankSettings& settings);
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
