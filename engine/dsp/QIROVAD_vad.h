#ifndef KAVREL_DSP_QIROVAD_VAD_H
#define KAVREL_DSP_QIROVAD_VAD_H

#include <vector>

#include "block_queue.h"
#include "gmm.h"
#include "mixture_scorer.h"

// Frame voice-activity decisions: one speech (true) / non-speech (false)
// decision per frame, queued in input order until the owner takes them.
// Queues are rings of one-value rows, so a queue drained as it fills never
// touches the heap again once it has reached its working size.

// Power test against a noise level. The level starts as the mean power of the
// first L frames of a stream (those L decisions come out together, tested with
// >=); later frames are tested with a strict >. The level can be re-estimated
// as the mean, or the median, of the last H powers judged to be noise.
class FRAME_VAD_POW {
 public:
  // How the re-estimated level is taken from the history. The median follows noise whose power
  // swings (babble, music) to its typical level, and a few loud frames that failed the mixture
  // test inside an utterance do not move it, where they pull the mean up.
  enum class Statistic { kMean, kMedian };

  // Throws std::invalid_argument when H < 1.
  FRAME_VAD_POW(double threshold, int L, int H, Statistic statistic = Statistic::kMean);
  virtual ~FRAME_VAD_POW() = default;

  void in(double power);
  // True when the frame last given to in() is decided already and failed the test (a frame of
  // the initial batch waits for the batch, so it is not known until the batch is decided).
  bool last_is_quiet() const { return last_quiet_; }
  // Decides the buffered frames of a stream shorter than L. Buffer and frame
  // counter are kept: reset() before new data.
  void flush();
  int outnum() const { return decisions_.size(); }
  // Oldest decision; throws std::out_of_range when none is queued.
  bool out();
  void reset();

  // Queues a frame's power as a noise candidate until its decision is known.
  void in_noise(double power);
  // Settles the oldest candidate: a noise frame's power joins the history.
  // Once the history exceeds H values the level is the mean (or the median:
  // the middle value, or the mean of the two middle ones) of the last H.
  void renew_noise(bool is_noise);

  double get_noise_level() const { return noise_level_; }

 private:
  void decide_initial_batch();
  void forget_sorted(double power);
  double history_median() const;

  int frames_ = 0;  // frames since reset, counted no further than L + 1
  bool last_quiet_ = false;
  double threshold_;
  int initial_length_;
  double noise_level_ = 0.0;
  int history_length_;
  Statistic statistic_;
  std::vector<double> initial_;
  std::vector<double> sorted_;  // with the median: the history's values in ascending order
  BlockQueue<char> decisions_;
  BlockQueue<double> history_;
  BlockQueue<double> candidates_;
};

// Posterior of a speech-in-noise model against a noise model, with equal
// priors: speech when the posterior is strictly above the threshold.
class FRAME_VAD_GMM {
 public:
  // Copies both models. Throws std::invalid_argument when their vector
  // lengths differ.
  FRAME_VAD_GMM(double threshold, const GMM& speech, const GMM& noise);
  virtual ~FRAME_VAD_GMM() = default;

  // Throws std::invalid_argument unless x has the models' vector length.
  void in(const std::vector<double>& x);
  // Queues a non-speech decision without scoring, for a frame that is non-speech whatever the
  // models say (its power test failed): the queue stays one decision per frame.
  void skip() { *decisions_.push_back() = false; }
  int outnum() const { return decisions_.size(); }
  // Oldest decision; throws std::out_of_range when none is queued.
  bool out();
  void reset();

  // Speech-in-noise posterior of one frame of the models' vector length.
  double posterior(const double* x) const;
  // posterior(x) > threshold, mostly without computing the posterior: see in().
  bool decide(const double* x) const;
  int get_veclen() const { return speech_.get_veclen(); }

 private:
  double threshold_;
  // The threshold as a difference of the two log densities; used only while
  // that rule and addlog's agree (a threshold well inside 0 .. 1).
  bool by_log_odds_;
  double log_odds_threshold_;
  GMM speech_;
  GMM noise_;
  // Scratch-holding scorers of the two models; scoring changes no decision state.
  mutable MixtureScorer speech_scorer_;
  mutable MixtureScorer noise_scorer_;
  BlockQueue<char> decisions_;
};

#endif  // KAVREL_DSP_QIROVAD_VAD_H
