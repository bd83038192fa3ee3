#ifndef KAVREL_DSP_FBANK_H
#define KAVREL_DSP_FBANK_H

#include <vector>

#include "block_queue.h"
#include "fft.h"
#include "frame_timing.h"

// Settings of a filter bank, in the units of the module options named beside
// each; the defaults are those of the noise suppressor's bank.
struct FbankOptions {
  FbankOptions() = default;
  explicit FbankOptions(int channels) : channels(channels) {}

  int channels = 24;               // "FilterBankOrder"
  double frame_length_ms = 20.0;   // "FrameLength"
  double frame_shift_ms = 10.0;    // "FrameShift"
  int sampling_frequency = 16000;  // "SamplingFrequency", Hz
  double high_cutoff = 8000.0;     // "CutoffHighFrequency", Hz
  double low_cutoff = 0.0;         // "CutoffLowFrequency", Hz
  double preemphasis = 0.98;       // "Preemphasis"

  // Frame length and shift in samples; -1 when the count does not fit an int.
  int WindowSize() const { return MillisecondsToSamples(frame_length_ms, sampling_frequency); }
  int WindowShift() const { return MillisecondsToSamples(frame_shift_ms, sampling_frequency); }
  // The zero pad that centres frame n on block n.
  int CentredZeroPad() const { return (WindowSize() - WindowShift()) / 2; }
};

// One channel's weighted sum: `length` magnitudes from bin `start` times as
// many weights from `offset` (its lower share of the bins whose upper channel
// it is, then its upper share of those of the next channel; the length padded
// to a multiple of four with zero weights).
struct FbankChannelSum {
  int start = 0;
  int offset = 0;
  int length = 0;
};

// Log mel filter-bank analysis of 16-bit speech delivered in blocks of one
// frame shift. Each output frame holds the natural logarithms of the channel
// magnitude sums, lowest channel first, then the log frame energy.
class FBANK {
 public:
  // The first frame starts with `zeropad` zero samples. Throws
  // std::invalid_argument unless the frame length W in samples lies in
  // 1 .. 2^30, the shift is at least one sample, 0 <= zeropad < W and the
  // sampling frequency is at least 1 Hz.
  FBANK(const FbankOptions& options, int zeropad);
  virtual ~FBANK() = default;

  // Accepts one block of get_shiftlen() samples; may complete one frame.
  void in(short const* block);
  // Uses the first get_shiftlen() samples; throws std::invalid_argument if
  // the vector is shorter than that.
  void in(const std::vector<short>& block);

  int outnum() const { return frames_.size(); }
  // Removes the oldest frame into frame[0 .. get_veclen()]; throws
  // std::out_of_range when there is none.
  void out(double* frame);

  // Completes the frames still owed for accepted blocks by feeding zero
  // blocks. Resets nothing: call clear() before an unrelated stream.
  void flush();
  // Back to the freshly built state; the window and filter layout stay.
  void clear();

  // Whether frames carry the log frame energy (the default). A user that
  // reads only the channels turns it off: the energy's sum, which waits on
  // each addition, is then skipped, and frame[get_veclen()] holds 0.
  void keep_energy(bool keep) { energy_ = keep; }

  // Queued frames, oldest first, each get_veclen() + 1 values wide.
  const BlockQueue<double>& get_fbank() const { return frames_; }

  int get_veclen() const { return channels_; }
  int get_winlen() const { return winlen_; }
  int get_shiftlen() const { return shiftlen_; }
  int get_smpfreq() const { return smpfreq_; }
  double get_lowcutoff() const { return lowcutoff_; }
  double get_highcutoff() const { return highcutoff_; }
  double get_preemp() const { return preemp_; }

  // The filter layout, for inspection: lowest and highest transform bin
  // used, and per bin below N/2 the upper channel index (-1 if unused) and
  // the weight of the bin's magnitude given to the channel below it.
  int get_fftlen() const { return fftlen_; }
  int get_lowbin() const { return klo_; }
  int get_highbin() const { return khi_; }
  const std::vector<int>& get_binmap() const { return binmap_; }
  const std::vector<double>& get_binweight() const { return binweight_; }

 private:
  void compute_frame();

  int channels_;
  int winlen_;
  int shiftlen_;
  int fftlen_;
  int smpfreq_;
  double lowcutoff_;
  double highcutoff_;
  double preemp_;
  std::vector<double> window_;
  int klo_ = 0;
  int khi_ = 0;
  std::vector<int> binmap_;
  std::vector<double> binweight_;
  std::vector<short> buffer_;
  int fill_;
  int zeropad_;
  int pending_ = 0;
  bool energy_ = true;
  BlockQueue<double> frames_;
  FFT fft_;
  std::vector<FbankChannelSum> channel_sums_;  // one per channel
  std::vector<double> weights_;
  std::vector<double> spectrum_;   // transform scratch, fftlen_ values
  std::vector<double> power_;      // of each bin, fftlen_ / 2 values
  std::vector<double> magnitude_;  // of each bin, and three zeros that padded sums read
  std::vector<short> zero_block_;  // fed by flush
};

#endif  // KAVREL_DSP_FBANK_H
