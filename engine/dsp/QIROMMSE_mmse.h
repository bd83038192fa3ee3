#ifndef KAVREL_DSP_QIROMMSE_MMSE_H
#define KAVREL_DSP_QIROMMSE_MMSE_H

#include <optional>
#include <string>
#include <vector>

#include "block_queue.h"
#include "fbank.h"
#include "gmm.h"
#include "mixture_scorer.h"
#include "noise_tracker.h"
#include "vector_path.h"

// Settings of the suppressor, in the units of the suppressor module's options
// named beside each.
struct MmseOptions {
  FbankOptions fbank;            // the bank the gains are worked out on
  std::string clean_speech_gmm;  // "CleanSpeechGMM": path of the clean-speech model
  // "InitialNoiseLength": the noise is estimated over this many milliseconds
  // at the start of a stream. Read as a whole number; its default has always
  // been written as a real.
  double initial_noise_ms = 100.0;
  // "NoiseTracking" (on/off): keep the noise estimate current after the
  // initial one (NoiseTracker); off keeps it until the next tof.
  bool noise_tracking = false;
  // "NoiseUpdateInterval": with tracking, the noisy-speech model is rebuilt
  // at most this often, in milliseconds.
  double noise_update_ms = 200.0;
  // "NoiseAdditionPower": how the model adds noise to clean speech in a
  // channel: the filter-bank magnitudes raised to this power add (1: the
  // magnitudes add, 2: their powers do, as for signals that do not correlate).
  double noise_addition_power = 1.0;
  // "GainExponent": a channel's gain is the model's clean-over-noisy ratio
  // raised to this power; below 1 it keeps more of the speech under the noise.
  double gain_exponent = 1.0;
  // "GainAdditionPower": the addition power of the model the gains are taken
  // from, while the posteriors stay with NoiseAdditionPower's; 0 takes that
  // one. Magnitudes that add pick out the speech well but over-suppress it
  // where it stands above the noise; powers that add (2) keep it there.
  double gain_addition_power = 0.0;
  // "FilterDesign" (mel/uniform): how the gains on the mel grid become the
  // filter's taps. mel sums each gain's cosines weighted by the width of its
  // grid step, which the sparse grid of the upper channels turns into ripple
  // (a flat gain comes out more than 1 dB high above 7 kHz); uniform (true)
  // takes the gain curve as straight between its points and integrates it
  // exactly against each cosine, so a flat gain gives a flat filter. Only
  // the table changes: the same work per frame.
  bool uniform_filter_design = false;

  // Frames of the initial noise estimate: its samples over the frame shift,
  // or -1 when the sample count does not fit an int.
  int InitialNoiseFrames() const {
    const int samples = MillisecondsToSamples(initial_noise_ms, fbank.sampling_frequency);
    const int shift = fbank.WindowShift();
    return samples < 0 ? -1 : shift > 0 ? samples / shift : 0;
  }
  // Frames between rebuilds, at least 1, or -1 when the sample count does not fit an int.
  int NoiseUpdateFrames() const {
    const int samples = MillisecondsToSamples(noise_update_ms, fbank.sampling_frequency);
    const int shift = fbank.WindowShift();
    return samples < 0 ? -1 : shift > 0 && samples / shift > 1 ? samples / shift : 1;
  }
};

// MMSE noise suppression of a 16-bit stream, block by block. A clean-speech
// mixture model and a noise estimate taken from the first frames of the
// stream give, per frame, a mel-band gain curve; it becomes a short
// symmetric FIR filter applied to that frame's block in the time domain.
// One block comes out for every block that goes in, in order.
class MMSE {
 public:
  // Q channels, frame length W and shift S in samples (options.fbank), noise
  // estimated from the first options.InitialNoiseFrames() frames. A bad model
  // file ends the process (see GMM). Throws std::runtime_error if the model's
  // dimension is not Q, and std::invalid_argument for W < 1, S < 1, W shorter
  // than S - 1 (no frame could be centred on its block) or fewer than one
  // initial noise frame. With options.noise_tracking, as track_noise(options.NoiseUpdateFrames()).
  explicit MMSE(const MmseOptions& options);
  virtual ~MMSE() = default;

  // Accepts one block of S samples.
  void in(short const* block);
  // Uses the first S samples; throws std::invalid_argument if shorter.
  void in(const std::vector<short>& block);

  int outnum() const { return outputs_.size(); }
  // Removes the oldest output block into block[0 .. S-1]; throws
  // std::out_of_range when there is none.
  void out(short* block);

  // End of stream: every accepted block is filtered into the output queue.
  // Resets nothing.
  void flush();
  // Forgets the noise estimate and all stream state.
  void clear();

  // Builds the noisy-speech model from at least Q log filter-bank values.
  void set_noise(const std::vector<double>& noise);

  // From now on keeps the noise estimate current (NoiseTracker) from every
  // frame after the initial noise estimate and rebuilds the noisy-speech
  // model from it, at most once every `interval` frames. Off unless called;
  // throws std::invalid_argument for an interval below 1.
  void track_noise(int interval);

  int get_veclen() const { return channels_; }
  int get_mixnum() const { return clean_.get_mixnum(); }
  int get_winlen() const { return fbank_.get_winlen(); }
  int get_shiftlen() const { return shiftlen_; }
  int get_initnum() const { return initnum_; }
  int get_smpfreq() const { return fbank_.get_smpfreq(); }
  double get_lowcutoff() const { return fbank_.get_lowcutoff(); }
  double get_highcutoff() const { return fbank_.get_highcutoff(); }
  double get_preemp() const { return fbank_.get_preemp(); }

 private:
  void set_noise(const double* noise);
  void add_noise(const double* clean_mean, const double* scaled_noise, double power,
                 double* noisy_mean);
  void estimate_noise();
  void process_ready_frames(bool track);
  void make_filter(const double* frame, float* filter);
  void apply_wiener(const short* block);

  GMM clean_;
  int channels_;  // Q
  int shiftlen_;  // S
  int initnum_;
  FBANK fbank_;
  int points_;                  // P = Q + 1
  int taps_;                    // K = 2P + 1
  // T transposed, P+1 rows padded to whole lane sets, each row starting on a cache line.
  CacheLineVector<float> cosine_;
  std::vector<double> window_;  // K values
  // Of the noisy-speech model: the clean one with the noise added to its means.
  MixtureScorer scorer_;
  bool has_noise_ = false;
  std::optional<NoiseTracker> tracker_;
  double addition_power_;
  double gain_exponent_;
  double gain_power_;  // the gains' addition power, resolved
  // The gain exponent times (noisy minus clean means, the noisy ones of the
  // gains' addition power), mixnum rows of Q, each row starting on a cache line.
  CacheLineVector<float> mean_shift_;

  BlockQueue<short> pending_;
  BlockQueue<float> filters_;  // the first P+1 taps, single precision
  BlockQueue<short> outputs_;
  std::vector<float> samples_;  // L values, 16-bit samples held as floats (exactly)
  int fill_;
  std::vector<short> zero_block_;

  // Per-frame scratch.
  std::vector<double> frame_;
  std::vector<double> noise_;
  std::vector<double> noisy_mean_;
  std::vector<double> scaled_clean_;       // with an addition power other than 1
  std::vector<double> scaled_noise_;       // times the noise addition power, unless 1
  std::vector<double> scaled_gain_noise_;  // times the gains', where it is apart and not 1
  std::vector<float> shift_;
  std::vector<float> single_gain_;
  std::vector<float> half_;
  std::vector<double> posterior_;          // of the listed mixtures
  std::vector<float> weight_;              // of the mixtures that count
  std::vector<const float*> rows_;         // their mean shifts, this frame
  std::vector<const float*> cosine_rows_;  // rows of cosine_, this frame
};

#endif  // KAVREL_DSP_QIROMMSE_MMSE_H
