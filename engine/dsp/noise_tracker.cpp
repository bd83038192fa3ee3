/*
 * Each frame of log values is turned into linear power, and a first pass over the channels updates
 * the smoothed power, the two running minima and the speech presence, counting the channels that
 * show speech. That count drives the frame-wide presence, and a second pass uses both presences to
 * set how far the log noise estimate moves toward the frame. The result is then compared at
 * intervals with the copy last handed out. start() has to run before the first update(): the
 * constructor leaves the minima at zero, and any positive power would count as speech until the
 * second window restart.
 */
#include "noise_tracker.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "fast_math.h"
#include "vector_path.h"

namespace {

// The per-channel steps of NoiseTracker::update four channels a lane set, the
// same operations in the same order as one channel at a time (a min or max as
// std::min or std::max picks it), so the same bits; the remaining channels
// one at a time. Returns how many channels show speech.
KAVREL_INLINE_BODY int smooth_body(const double* power, double* smoothed, double* minimum,
                                   double* recent, double* presence, int n, bool restart) {
  const double a = NoiseTracker::kPowerSmoothing, ratio = NoiseTracker::kSpeechRatio;
  const double b = NoiseTracker::kPresenceSmoothing;
  int speech_channels = 0;
  int i = 0;
  Int4 count = {};
  for (; i + 4 <= n; i += 4) {
    Double4 p, sm, mn, rc, pr;
    load_lanes(&p, power + i);
    load_lanes(&sm, smoothed + i);
    load_lanes(&mn, minimum + i);
    load_lanes(&rc, recent + i);
    load_lanes(&pr, presence + i);
    // With smoothed power and minimum both at 1, one frame of power 6 gives 0.8 + 1.2 = 2, below
    // the ratio of 3, while one of power 16 gives 4 and counts as speech.
    const Double4 s = a * sm + (1.0 - a) * p;
    if (restart) {
      // The minimum takes over the recent one before that restarts. With minimum 1, recent 2 and s
      // 5 they become 2 and 5, so the older 1 is forgotten; in the opposite order the last window
      // would be lost too.
      mn = s < rc ? s : rc;
      rc = s;
    } else {
      mn = s < mn ? s : mn;
      rc = s < rc ? s : rc;
    }
    const Int4 speech = s > ratio * mn;  // -1 where true
    // Subtracting the -1 of a true lane adds one to that lane's count.
    count -= speech;
    const Double4 one = Double4{} + 1.0, zero = Double4{};
    // From 0, one speech frame lifts the presence to 0.8 and a second to 0.96; a frame without
    // speech then drops it to 0.192.
    pr = b * pr + (1.0 - b) * (speech ? one : zero);
    store_lanes(smoothed + i, s);
    store_lanes(minimum + i, mn);
    store_lanes(recent + i, rc);
    store_lanes(presence + i, pr);
  }
  for (int l = 0; l < 4; ++l) speech_channels += static_cast<int>(count[l]);
  for (; i < n; ++i) {
    const double s = a * smoothed[i] + (1.0 - a) * power[i];
    smoothed[i] = s;
    if (restart) {
      minimum[i] = std::min(recent[i], s);
      recent[i] = s;
    } else {
      minimum[i] = std::min(minimum[i], s);
      recent[i] = std::min(recent[i], s);
    }
    const bool speech = s > ratio * minimum[i];
    speech_channels += speech;
    presence[i] = b * presence[i] + (1.0 - b) * speech;
  }
  return speech_channels;
}

// noise[i] follows frame[i] at the pace the larger of the channel's and the
// frame's speech presence allows.
KAVREL_INLINE_BODY void follow_body(const double* presence, double frame_presence,
                                    const double* frame, double* noise, int n) {
  const double c = NoiseTracker::kNoiseSmoothing;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    Double4 pr, f, v;
    load_lanes(&pr, presence + i);
    load_lanes(&f, frame + i);
    load_lanes(&v, noise + i);
    const Double4 fp = Double4{} + frame_presence;
    const Double4 pmax = pr < fp ? fp : pr;
    // Presence 0 keeps 0.97 of the old estimate, 0.5 keeps 0.985, and 1 keeps all of it, which
    // freezes the channel.
    const Double4 keep = c + (1.0 - c) * pmax;
    store_lanes(noise + i, keep * v + (1.0 - keep) * f);
  }
  for (; i < n; ++i) {
    const double keep = c + (1.0 - c) * std::max(presence[i], frame_presence);
    noise[i] = keep * noise[i] + (1.0 - keep) * frame[i];
  }
}

int smooth_plain(const double* power, double* smoothed, double* minimum, double* recent,
                 double* presence, int n, bool restart) {
  return smooth_body(power, smoothed, minimum, recent, presence, n, restart);
}
void follow_plain(const double* presence, double frame_presence, const double* frame,
                  double* noise, int n) {
  follow_body(presence, frame_presence, frame, noise, n);
}
#ifdef KAVREL_HAVE_WIDE_PATH
KAVREL_WIDE_TARGET int smooth_wide(const double* power, double* smoothed, double* minimum,
                                   double* recent, double* presence, int n, bool restart) {
  return smooth_body(power, smoothed, minimum, recent, presence, n, restart);
}
KAVREL_WIDE_TARGET void follow_wide(const double* presence, double frame_presence,
                                    const double* frame, double* noise, int n) {
  follow_body(presence, frame_presence, frame, noise, n);
}
#endif

}  // namespace

// The vectors take their size from one declared earlier, so the member order in the class matters.
// A channel count below 1 gives empty vectors, letting the body throw its own exception.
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
    // The minima are compared in linear power, while the estimate below stays in log values.
    smoothed_[i] = minimum_[i] = recent_[i] = power;
    presence_[i] = 0.0;
    noise_log_[i] = handed_[i] = noise[i];
  }
  frame_presence_ = 0.0;
  since_rebuild_ = 0;
  window_fill_ = 0;
}

bool NoiseTracker::update(const double* frame) {
  // The 300th call after start() or after the last restart closes the window.
  const bool restart_window = ++window_fill_ >= kMinimumWindow;
  if (restart_window) window_fill_ = 0;
  exp_array(frame, power_.data(), channels_);
  const bool wide = use_wide_path();
  int speech_channels;
#ifdef KAVREL_HAVE_WIDE_PATH
  if (wide) {
    speech_channels = smooth_wide(power_.data(), smoothed_.data(), minimum_.data(),
                                  recent_.data(), presence_.data(), channels_, restart_window);
  } else
#endif
  {
    speech_channels = smooth_plain(power_.data(), smoothed_.data(), minimum_.data(),
                                   recent_.data(), presence_.data(), channels_, restart_window);
  }
  // The comparison is strict: of 20 channels, 6 with speech are not enough and 7 are.
  const bool speech_frame = speech_channels > kFrameSpeechShare * channels_;
  // Updated before the estimate moves, so an onset acts on its own frame: 0 rises to 0.8 and the
  // weight of the new frame falls from 0.03 to 0.006 or less.
  frame_presence_ =
      kPresenceSmoothing * frame_presence_ + (1.0 - kPresenceSmoothing) * speech_frame;
  // Averaged as log values, as the initial estimate is and as the model adds them.
#ifdef KAVREL_HAVE_WIDE_PATH
  if (wide) {
    follow_wide(presence_.data(), frame_presence_, frame, noise_log_.data(), channels_);
  } else
#endif
  {
    follow_plain(presence_.data(), frame_presence_, frame, noise_log_.data(), channels_);
  }
  if (++since_rebuild_ < interval_) return false;
  // The count restarts even when the change proves too small, so with an interval of 20 the test
  // comes at frames 20, 40, 60 and so on.
  since_rebuild_ = 0;
  double change = 0.0;
  for (int i = 0; i < channels_; ++i) change += std::fabs(noise_log_[i] - handed_[i]);
  // Comparing the sum with the scaled threshold is the mean test without a division: 20 channels
  // need more than 5 nats in total.
  if (change <= kRebuildChange * channels_) return false;
  // Copied only when a rebuild is reported, so slow drift adds up over tests that returned false.
  std::copy(noise_log_.begin(), noise_log_.end(), handed_.begin());
  return true;
}
