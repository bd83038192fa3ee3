#include "noise_tracker.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "fast_math.h"

NoiseTracker::NoiseTracker(int channels, int interval)
    : channels_(channels),
      interval_(interval),
      power_(channels > 0 ? channels : 0),
      smoothed_(power_.size()),
      minimum_(smoothed_.size()),
      recent_(smoothed_.size()),
      presence_(smoothed_.size()),
      noise_log_(smoothed_.size()),
      handed_(smoothed_.size()) {
  if (channels < 1) throw std::invalid_argument("NoiseTracker: channel count must be at least 1");
  if (interval < 1) throw std::invalid_argument("NoiseTracker: interval must be at least 1 frame");
}

void NoiseTracker::start(const double* noise) {
  for (int i = 0; i < channels_; ++i) {
    const double power = std::exp(noise[i]);
    smoothed_[i] = minimum_[i] = recent_[i] = power;
    presence_[i] = 0.0;
    noise_log_[i] = handed_[i] = noise[i];
  }
  frame_presence_ = 0.0;
  since_rebuild_ = 0;
  window_fill_ = 0;
}

bool NoiseTracker::update(const double* frame) {
  const bool restart_window = ++window_fill_ >= kMinimumWindow;
  if (restart_window) window_fill_ = 0;
  int speech_channels = 0;
  exp_array(frame, power_.data(), channels_);
  for (int i = 0; i < channels_; ++i) {
    const double power = power_[i];
    const double s = kPowerSmoothing * smoothed_[i] + (1.0 - kPowerSmoothing) * power;
    smoothed_[i] = s;
    if (restart_window) {
      minimum_[i] = std::min(recent_[i], s);
      recent_[i] = s;
    } else {
      minimum_[i] = std::min(minimum_[i], s);
      recent_[i] = std::min(recent_[i], s);
    }
    const bool speech = s > kSpeechRatio * minimum_[i];
    speech_channels += speech;
    presence_[i] = kPresenceSmoothing * presence_[i] + (1.0 - kPresenceSmoothing) * speech;
  }
  const bool speech_frame = speech_channels > kFrameSpeechShare * channels_;
  frame_presence_ =
      kPresenceSmoothing * frame_presence_ + (1.0 - kPresenceSmoothing) * speech_frame;
  for (int i = 0; i < channels_; ++i) {
    const double presence = std::max(presence_[i], frame_presence_);
    const double keep = kNoiseSmoothing + (1.0 - kNoiseSmoothing) * presence;
    // Averaged as log values, as the initial estimate is and as the model adds them.
    noise_log_[i] = keep * noise_log_[i] + (1.0 - keep) * frame[i];
  }
  if (++since_rebuild_ < interval_) return false;
  since_rebuild_ = 0;
  double change = 0.0;
  for (int i = 0; i < channels_; ++i) change += std::fabs(noise_log_[i] - handed_[i]);
  if (change <= kRebuildChange * channels_) return false;
  std::copy(noise_log_.begin(), noise_log_.end(), handed_.begin());
  return true;
}
