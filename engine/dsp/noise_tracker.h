#ifndef KAVREL_DSP_NOISE_TRACKER_H
#define KAVREL_DSP_NOISE_TRACKER_H

#include <vector>

// Keeps a noise estimate of log filter-bank frames current while the noise
// changes, by minima-controlled recursive averaging per channel: the frames'
// power, smoothed over a few frames, is compared with its minimum over the
// last 3 to 6 s (so that a sentence does not lift it); where it stands well
// above that minimum speech is likely. A channel's noise estimate follows the
// frames only in proportion to how likely they are noise, in that channel or,
// when speech shows in many channels at once, in the frame as a whole (the
// channels between a voice's harmonics are not noise to learn from either).
// So the estimate moves between utterances and stays put inside them, and a
// knock or a slam does not pull it up; noise that rises for good is taken up
// once the minimum has risen with it, within 6 s. Tells when the estimate has moved far enough from the one last
// handed out for a model built on it to be worth rebuilding, at most once
// every `interval` frames. Allocates only when constructed.
class NoiseTracker {
 public:
  // `channels` log filter-bank values a frame; a rebuild at most every
  // `interval` frames (at least 1). Throws std::invalid_argument when either
  // is below 1.
  NoiseTracker(int channels, int interval);

  // Starts from a noise estimate of `channels` log values (the one the model
  // was built on): the minima, the smoothed power and the estimate all begin
  // there, speech is taken as absent.
  void start(const double* noise);
  // Takes one frame of log values; true when a rebuild is due: at least
  // `interval` frames since the last one (or since start) and the estimate
  // has moved by more than kRebuildChange on average over the channels.
  // noise() then holds the new estimate, which counts as handed out.
  bool update(const double* frame);

  // The current estimate, `channels` log values.
  const double* noise() const { return noise_log_.data(); }
  // How likely speech is present in channel i, 0 .. 1, as smoothed, and in
  // the frame as a whole.
  double speech_presence(int i) const { return presence_[i]; }
  double frame_speech_presence() const { return frame_presence_; }
  int get_channels() const { return channels_; }
  int get_interval() const { return interval_; }

  // Smoothing of the frame power (per frame, 10 ms frames in mind).
  static constexpr double kPowerSmoothing = 0.8;
  // Frames after which the running minimum restarts from the recent one:
  // the minimum spans this many to twice as many frames.
  static constexpr int kMinimumWindow = 300;
  // Smoothed power this many times above the minimum (4.8 dB) counts as speech.
  static constexpr double kSpeechRatio = 3.0;
  // A frame with speech in more than this share of its channels counts as speech.
  static constexpr double kFrameSpeechShare = 0.3;
  // Smoothing of the speech presence.
  static constexpr double kPresenceSmoothing = 0.2;
  // How fast the estimate (a mean of log values, as the initial one) follows
  // frames that are surely noise: a time constant of 33 frames.
  static constexpr double kNoiseSmoothing = 0.97;
  // Mean absolute change over the channels, in nats of power (0.25 is
  // 1.1 dB), that is worth a rebuild: above that scatter.
  static constexpr double kRebuildChange = 0.25;

 private:
  int channels_;
  int interval_;
  int since_rebuild_ = 0;
  int window_fill_ = 0;
  std::vector<double> power_;      // this frame's, linear
  std::vector<double> smoothed_;   // power, linear
  std::vector<double> minimum_;    // over the current and the last window
  std::vector<double> recent_;     // over the current window
  std::vector<double> presence_;
  double frame_presence_ = 0.0;
  std::vector<double> noise_log_;  // the estimate, log
  std::vector<double> handed_;     // the estimate last handed out, log
};

#endif  // KAVREL_DSP_NOISE_TRACKER_H
