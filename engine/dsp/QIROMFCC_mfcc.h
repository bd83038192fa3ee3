#ifndef KAVREL_DSP_QIROMFCC_MFCC_H
#define KAVREL_DSP_QIROMFCC_MFCC_H

#include <vector>

#include "block_queue.h"
#include "fbank.h"

// Settings of the cepstral analysis, in the units of the feature module's
// options named beside each.
struct MfccOptions {
  FbankOptions fbank{20};     // a bank of 20 channels, the rest as FbankOptions
  double zero_pad_ms = 10.0;  // "ZeroPadLength": zeros before the first frame
  int cepstrum_order = 12;    // "CepstrumOrder"

  // The zero pad in samples; -1 when the count does not fit an int.
  int ZeroPad() const { return MillisecondsToSamples(zero_pad_ms, fbank.sampling_frequency); }
};

// Mel cepstrum of 16-bit speech. Each filter-bank frame holds fbanklen log
// channel values followed by the log frame energy; each output ("static")
// vector holds ceplen + 2 values: ln E, c0, c1 .. c<ceplen>. No liftering.
class MFCC {
 public:
  // Builds its own filter bank, FBANK(options.fbank, options.ZeroPad()),
  // which throws on unusable lengths. Throws std::invalid_argument unless the
  // cepstrum order is at least 0 and the bank has at least one channel.
  explicit MFCC(const MfccOptions& options);
  virtual ~MFCC() = default;

  // Accepts one block of get_shiftlen() samples and converts every frame the
  // filter bank completes. The vector form throws std::invalid_argument when
  // the block is shorter than the frame shift.
  void in(short const* block);
  void in(const std::vector<short>& block);
  // Flushes the filter bank and converts the frames it still owed.
  void flush();
  // Clears the filter bank and empties the output queue.
  void clear();

  int outnum() const { return queue_.size(); }
  // Removes the oldest static vector into v[0 .. get_veclen() - 1]; throws
  // std::out_of_range when none is ready.
  void out(double* v);

  int get_ceplen() const { return ceplen_; }
  int get_fbanklen() const { return fbanklen_; }
  int get_veclen() const { return ceplen_ + 2; }
  int get_shiftlen() const { return fbank_.get_shiftlen(); }
  int get_winlen() const { return fbank_.get_winlen(); }
  int get_smpfreq() const { return fbank_.get_smpfreq(); }
  double get_lowcutoff() const { return fbank_.get_lowcutoff(); }
  double get_highcutoff() const { return fbank_.get_highcutoff(); }
  double get_preemp() const { return fbank_.get_preemp(); }

 private:
  void convert_ready_frames();

  int ceplen_;
  int fbanklen_;
  double scale_;             // sqrt(2 / fbanklen)
  // The DCT-II basis by channel: c<i> takes cos_[j * stride_ + i - 1] for
  // channel j, the rows padded with zeros to stride_, a multiple of four.
  int stride_;
  std::vector<double> cos_;
  FBANK fbank_;
  std::vector<double> frame_;  // one filter-bank frame taken from fbank_
  BlockQueue<double> queue_;
};

#endif  // KAVREL_DSP_QIROMFCC_MFCC_H
