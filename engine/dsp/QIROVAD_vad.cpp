#include "QIROVAD_vad.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <stdexcept>

#include "addlog.h"

// Up to L decisions (and as many noise candidates) wait for the initial
// batch; the history holds H values and the one that pushes it past H.
FRAME_VAD_POW::FRAME_VAD_POW(double threshold, int L, int H, Statistic statistic)
    : threshold_(threshold),
      initial_length_(L),
      history_length_(H),
      statistic_(statistic),
      decisions_(1, presized_rows(L + 1LL)),
      history_(1, presized_rows(H + 1LL)),
      candidates_(1, presized_rows(L + 1LL)) {
  // The level is the mean of the history: an empty one has none.
  if (H < 1) throw std::invalid_argument("FRAME_VAD_POW: noise history length below 1");
  initial_.reserve(presized_rows(L));
  if (statistic_ == Statistic::kMedian) sorted_.reserve(presized_rows(H + 1LL));
}

void FRAME_VAD_POW::decide_initial_batch() {
  noise_level_ = std::accumulate(initial_.begin(), initial_.end(), 0.0) / initial_.size();
  for (double power : initial_) *decisions_.push_back() = power >= noise_level_ + threshold_;
  last_quiet_ = !(initial_.back() >= noise_level_ + threshold_);
}

void FRAME_VAD_POW::in(double power) {
  last_quiet_ = false;
  // Only the comparison with L matters: stop counting once past it.
  if (frames_ <= initial_length_) ++frames_;
  if (frames_ <= initial_length_) {
    initial_.push_back(power);
    if (frames_ == initial_length_) {
      decide_initial_batch();
      initial_.clear();
    }
    return;
  }
  const bool loud = power > noise_level_ + threshold_;
  *decisions_.push_back() = loud;
  last_quiet_ = !loud;
}

void FRAME_VAD_POW::flush() {
  if (frames_ > 0 && frames_ < initial_length_) decide_initial_batch();
}

bool FRAME_VAD_POW::out() {
  if (decisions_.empty()) throw std::out_of_range("FRAME_VAD_POW::out: no decision queued");
  const bool speech = *decisions_.front();
  decisions_.pop_front();
  return speech;
}

void FRAME_VAD_POW::reset() {
  frames_ = 0;
  last_quiet_ = false;
  noise_level_ = 0.0;
  initial_.clear();
  decisions_.clear();
  history_.clear();
  sorted_.clear();
  candidates_.clear();
}

void FRAME_VAD_POW::in_noise(double power) { *candidates_.push_back() = power; }

void FRAME_VAD_POW::renew_noise(bool is_noise) {
  if (candidates_.empty()) return;
  const double power = *candidates_.front();
  candidates_.pop_front();
  const bool median = statistic_ == Statistic::kMedian;
  if (is_noise) {
    *history_.push_back() = power;
    if (median) sorted_.insert(std::upper_bound(sorted_.begin(), sorted_.end(), power), power);
  }
  if (history_.size() <= history_length_) return;
  while (history_.size() > history_length_) {
    if (median) forget_sorted(*history_.front());
    history_.pop_front();
  }
  if (median) {
    noise_level_ = history_median();
    return;
  }
  double sum = 0.0;  // oldest first
  for (int i = 0; i < history_.size(); ++i) sum += *history_[i];
  noise_level_ = sum / history_length_;
}

// Removes one copy of a value leaving the history from its sorted copy.
void FRAME_VAD_POW::forget_sorted(double power) {
  const auto it = std::lower_bound(sorted_.begin(), sorted_.end(), power);
  if (it != sorted_.end() && *it == power) {
    sorted_.erase(it);
    return;
  }
  // Not ordered (a NaN came in): find it by its bits.
  const auto same = std::find_if(sorted_.begin(), sorted_.end(), [power](double v) {
    return std::memcmp(&v, &power, sizeof v) == 0;
  });
  if (same != sorted_.end()) sorted_.erase(same);
}

// The history is kept sorted as values come and go (reserved for H + 1 values,
// so the heap is not touched once running): the median is read off its middle.
double FRAME_VAD_POW::history_median() const {
  const std::size_t n = sorted_.size();
  if (n % 2 == 1) return sorted_[n / 2];
  return 0.5 * (sorted_[n / 2 - 1] + sorted_[n / 2]);
}

// ---------------------------------------------------------------------------

// The backlog depends on the owner's pairing, so the queue reaches its working
// size on the first stream.
FRAME_VAD_GMM::FRAME_VAD_GMM(double threshold, const GMM& speech, const GMM& noise)
    : threshold_(threshold),
      by_log_odds_(threshold >= 1e-4 && threshold <= 1.0 - 1e-4),
      log_odds_threshold_(by_log_odds_ ? std::log(threshold / (1.0 - threshold)) : 0.0),
      speech_(speech),
      noise_(noise),
      speech_scorer_(speech_),
      noise_scorer_(noise_),
      decisions_(1) {
  if (speech.get_veclen() != noise.get_veclen()) {
    throw std::invalid_argument("FRAME_VAD_GMM: models of different vector lengths");
  }
}

double FRAME_VAD_GMM::posterior(const double* x) const {
  const double s = speech_scorer_.log_density(x);
  const double n = noise_scorer_.log_density(x);
  return std::exp(s - addlog(s, n));
}

// The posterior exp(s - addlog(s, n)) is above the threshold t exactly when
// s - n > ln(t / (1 - t)): where addlog adds, the posterior is 1 / (1 + e^(n - s));
// where it drops the smaller term (|s - n| > 13.8) the posterior is 1 or below
// 1e-6, on the same side of a threshold in 1e-4 .. 1 - 1e-4. So the first-pass
// estimates of s and n decide every frame whose difference lies further from
// that threshold than their error bounds; the few others are scored exactly.
// Each estimate lies between its first pass's best score and that plus the
// scorer's spread: where those bounds already put the difference on one side,
// the estimates would too, and their exponentials are not needed (about half
// the frames the mixtures score with the shipped models).
bool FRAME_VAD_GMM::decide(const double* x) const {
  double s, n, s_error, n_error;
  if (by_log_odds_ && speech_scorer_.estimate_bounds(x, &s, &s_error) &&
      noise_scorer_.estimate_bounds(x, &n, &n_error)) {
    const double margin = s_error + n_error + 1e-6;
    const double above = log_odds_threshold_ + margin, below = log_odds_threshold_ - margin;
    if (s - (n + noise_scorer_.estimate_spread()) > above) return true;
    if ((s + speech_scorer_.estimate_spread()) - n < below) return false;
    s = speech_scorer_.estimate_after_bounds();
    n = noise_scorer_.estimate_after_bounds();
    if (s - n > above) return true;
    if (s - n < below) return false;
  }
  return posterior(x) > threshold_;
}

void FRAME_VAD_GMM::in(const std::vector<double>& x) {
  if (static_cast<int>(x.size()) != get_veclen()) {
    throw std::invalid_argument("FRAME_VAD_GMM::in: frame length differs from the models'");
  }
  *decisions_.push_back() = decide(x.data());
}

bool FRAME_VAD_GMM::out() {
  if (decisions_.empty()) throw std::out_of_range("FRAME_VAD_GMM::out: no decision queued");
  const bool speech = *decisions_.front();
  decisions_.pop_front();
  return speech;
}

void FRAME_VAD_GMM::reset() { decisions_.clear(); }
