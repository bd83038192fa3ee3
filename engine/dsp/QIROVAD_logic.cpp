/*
 * Turns a raw stream of speech and non-speech decisions into a smoothed one with five chained
 * stages. CONT trims runs of speech, GAP fills short pauses, DUR removes short runs, and START and
 * END widen what is left backwards and forwards. VAD::in pushes one decision through the chain,
 * and out() reads results in order. Stages hold back decisions they cannot settle yet, so results
 * may lag; once flush() has run, there has been one result for each input.
 */
#include "QIROVAD_logic.h"

#include <algorithm>
#include <stdexcept>

namespace {

// Runs in the initializer lists, so a bad length throws before half_ or limit_ is set from it.
int checked_length(int value, const char* what) {
  if (value < 0 || value > kMaxEndPointerLength) throw std::invalid_argument(what);
  return value;
}

}  // namespace

// The swap leaves queue_ empty, so a decision is handed over once.
std::vector<bool> DECISION_STAGE::output() {
  std::vector<bool> out;
  out.swap(queue_);
  return out;
}

// ---------------------------------------------------------------------------

CONT::CONT(int a) : half_(checked_length(a, "CONT: half width out of range")) {
  width_ = 2 * half_ + 1;
  reset();
}

void CONT::reset() {
  // Counting the pad as filled brings the first result after half_ + 1 inputs, so result n belongs
  // to input n, the centre of its window.
  filled_ = half_;  // leading pad of non-speech
  run_ = 0;
  queue_.clear();
}

void CONT::input(bool speech) {
  filled_ = std::min(filled_ + 1, width_);
  run_ = speech ? std::min(run_ + 1, width_) : 0;
  // True only if the whole window is speech. With half_ = 1, inputs 1 1 1 give 0 1, and the
  // trailing pad in flush() adds the last 0.
  if (filled_ == width_) queue_.push_back(run_ == width_);
}

void CONT::input(const std::vector<bool>& decisions) {
  for (bool speech : decisions) input(speech);
}

std::vector<bool> CONT::flush() {
  for (int k = 0; k < half_; ++k) input(false);  // trailing pad
  std::vector<bool> out = output();
  reset();
  return out;
}

// ---------------------------------------------------------------------------

GAP::GAP(int b) : limit_(checked_length(b, "GAP: gap length out of range") + 1) { reset(); }

void GAP::reset() {
  // Starting at the limit lets leading silence pass straight through instead of being held as a
  // gap.
  counter_ = limit_;
  queue_.clear();
}

void GAP::input(bool speech) {
  if (speech) {
    // Below the limit, the counted silences were held and now come out as speech along with this
    // decision; from the limit on they have already left as false. With limit_ = 3, 1 0 0 1
    // becomes 1 1 1 1, but 1 0 0 0 1 is unchanged.
    const int count = counter_ >= limit_ ? 1 : counter_ + 1;
    queue_.insert(queue_.end(), count, true);
    counter_ = 0;
    return;
  }
  if (counter_ > limit_) {
    queue_.push_back(false);
    return;  // the counter stays above the limit; no need to count further
  }
  ++counter_;
  if (counter_ == limit_) {
    queue_.insert(queue_.end(), limit_, false);
  } else if (counter_ > limit_) {
    queue_.push_back(false);
  }
}

void GAP::input(const std::vector<bool>& decisions) {
  for (bool speech : decisions) input(speech);
}

std::vector<bool> GAP::flush2() {
  // A gap still open at the end has no speech after it, so it stays silence.
  if (counter_ > 0 && counter_ < limit_) queue_.insert(queue_.end(), counter_, false);
  std::vector<bool> out = output();
  reset();
  return out;
}

// ---------------------------------------------------------------------------

DUR::DUR(int c) : minimum_(checked_length(c, "DUR: minimum length out of range")) { reset(); }

void DUR::reset() {
  counter_ = 0;
  queue_.clear();
}

void DUR::input(bool speech) {
  if (speech) {
    // The run has just outgrown minimum_, so the held decisions leave with this one. With minimum_
    // = 2, 1 1 0 gives 0 0 0, but 1 1 1 is kept.
    if (counter_ == minimum_) {
      queue_.insert(queue_.end(), minimum_ + 1, true);
    } else if (counter_ > minimum_) {
      queue_.push_back(true);
    }
    // The cap, minimum_ + 1, marks a run whose start is already released.
    counter_ = std::min(counter_ + 1, minimum_ + 1);
    return;
  }
  if (counter_ > minimum_) {
    queue_.push_back(false);
  } else {
    queue_.insert(queue_.end(), counter_ + 1, false);
  }
  counter_ = 0;
}

void DUR::input(const std::vector<bool>& decisions) {
  for (bool speech : decisions) input(speech);
}

std::vector<bool> DUR::flush() {
  if (counter_ > 0 && counter_ <= minimum_) queue_.insert(queue_.end(), counter_, false);
  std::vector<bool> out = output();
  reset();
  return out;
}

// ---------------------------------------------------------------------------

START::START(int d) : preroll_(checked_length(d, "START: pre-roll out of range")) {}

void START::reset() {
  held_ = 0;
  first_held_is_speech_ = false;
  queue_.clear();
}

// Only the oldest held decision can be speech, because new speech empties the store first; a count
// and one flag therefore describe them all.
void START::emit_held(bool as_speech) {
  if (held_ == 0) return;
  queue_.push_back(as_speech || first_held_is_speech_);
  queue_.insert(queue_.end(), held_ - 1, as_speech);
  held_ = 0;
  first_held_is_speech_ = false;
}

void START::input(bool speech) {
  if (speech) {
    emit_held(true);
    held_ = 1;
    first_held_is_speech_ = true;
  } else {
    ++held_;
  }
  // Beyond preroll_ held decisions, later speech can no longer reach the oldest. With preroll_ =
  // 2, 0 0 0 1 ends up as 0 1 1 1.
  while (held_ > preroll_) {
    queue_.push_back(first_held_is_speech_);
    first_held_is_speech_ = false;
    --held_;
  }
}

void START::input(const std::vector<bool>& decisions) {
  for (bool speech : decisions) input(speech);
}

std::vector<bool> START::flush() {
  emit_held(false);
  std::vector<bool> out = output();
  reset();
  return out;
}

// ---------------------------------------------------------------------------

END::END(int e) : afterroll_(checked_length(e, "END: after-roll out of range")) { reset(); }

void END::reset() {
  // Starting at afterroll_ keeps silence before the first speech false.
  counter_ = afterroll_;
  queue_.clear();
}

void END::input(bool speech) {
  if (speech) {
    counter_ = 0;
    queue_.push_back(true);
    return;
  }
  // Tested before counting: with afterroll_ = 2, 1 0 0 0 gives 1 1 1 0.
  queue_.push_back(counter_ < afterroll_);
  counter_ = std::min(counter_ + 1, afterroll_);
}

void END::input(const std::vector<bool>& decisions) {
  for (bool speech : decisions) input(speech);
}

std::vector<bool> END::flush() {
  std::vector<bool> out = output();
  reset();
  return out;
}

// ---------------------------------------------------------------------------

// One call releases at most what the stages hold plus the new decision.
VAD::VAD(const VadOptions& options)
    : cont_(options.consecutive),
      gap_(options.maximum_gap),
      dur_(options.minimum_utterance),
      start_(options.preroll),
      end_(options.afterroll),
      queue_(1, presized_rows(1LL + options.consecutive + options.maximum_gap +
                              options.minimum_utterance + options.preroll)) {}

void VAD::append(const std::vector<bool>& decisions) {
  for (bool speech : decisions) *queue_.push_back() = speech;
}

// Draining in chain order carries whatever a stage releases to the end within the same call.
void VAD::in(bool speech) {
  cont_.input(speech);
  cont_.drain([this](bool d) { gap_.input(d); });
  gap_.drain([this](bool d) { dur_.input(d); });
  dur_.drain([this](bool d) { start_.input(d); });
  start_.drain([this](bool d) { end_.input(d); });
  end_.drain([this](bool d) { *queue_.push_back() = d; });
}

// The order matters: each stage takes the tail of the one before it, then flushes itself. This
// also resets the stages for a new stream, while results wait in queue_ for out().
void VAD::flush() {
  gap_.input(cont_.flush());
  dur_.input(gap_.flush2());
  start_.input(dur_.flush());
  end_.input(start_.flush());
  append(end_.flush());
}

bool VAD::out() {
  if (queue_.empty()) throw std::out_of_range("VAD::out: no decision ready");
  const bool speech = *queue_.front();
  queue_.pop_front();
  return speech;
}

void VAD::reset() {
  cont_.reset();
  gap_.reset();
  dur_.reset();
  start_.reset();
  end_.reset();
}
