/*
 * Turns a stream of vectors into regression deltas over a circular window. The first in() fills
 * the past half and the centre, later calls fill the future half, and from then on each call
 * shifts the window by one; whenever the window is full, a delta for its centre goes into queue_.
 * flush() drives the same path with copies of the newest vector, and out() empties the queue
 * independently of the window.
 */
#include "QIROMFCC_delta.h"

#include <algorithm>
#include <stdexcept>

namespace {
// Called while veclen_, the first member, is initialized, so bad sizes throw before any buffer is
// sized from them.
int checked_veclen(int veclen, int deltawinlen) {
  if (veclen < 0 || deltawinlen < 1)
    throw std::invalid_argument("DELTA: bad vector or window size");
  return veclen;
}
}  // namespace

DELTA::DELTA(int veclen, int deltawinlen)
    : veclen_(checked_veclen(veclen, deltawinlen)),
      winlen_(deltawinlen),
      slots_(2 * deltawinlen + 1),
      // A flush adds deltawinlen outputs to what is already waiting.
      queue_(veclen, 2 * deltawinlen + 2) {
  double squares = 0.0;
  for (int j = 1; j <= winlen_; ++j) squares += static_cast<double>(j) * j;
  denominator_ = 2.0 * squares;
  window_.assign(static_cast<std::size_t>(slots_) * veclen_, 0.0);
  last_.resize(veclen_);
}

double* DELTA::slot(int offset) {
  // With winlen_ 2 and head_ 3, offset 1 lands in slot (3 + 1 + 2) % 5 = 1.
  const int index = (head_ + offset + winlen_) % slots_;
  return &window_[static_cast<std::size_t>(index) * veclen_];
}

void DELTA::store(int offset, const double* x) { std::copy(x, x + veclen_, slot(offset)); }

void DELTA::in(const double* x) {
  if (position_ < 0) {
    for (int offset = -winlen_; offset <= 0; ++offset) store(offset, x);
    position_ = 0;
  } else if (position_ == winlen_) {
    // Moving head_ first turns the oldest vector's slot into offset winlen_, which store() then
    // overwrites.
    head_ = (head_ + 1) % slots_;
    store(winlen_, x);
  } else {
    store(++position_, x);
  }
  if (position_ != winlen_) return;

  double* d = queue_.push_back();
  std::fill(d, d + veclen_, 0.0);
  for (int j = 1; j <= winlen_; ++j) {
    const double* future = slot(j);
    const double* past = slot(-j);
    for (int i = 0; i < veclen_; ++i) d[i] += j * (future[i] - past[i]);
  }
  for (int i = 0; i < veclen_; ++i) d[i] /= denominator_;
}

void DELTA::in(const std::vector<double>& x) {
  if (static_cast<int>(x.size()) < veclen_)
    throw std::invalid_argument("DELTA::in: vector too short");
  in(x.data());
}

void DELTA::flush() {
  if (position_ < 0) return;
  const double* newest = slot(position_);
  std::copy(newest, newest + veclen_, last_.begin());
  // With winlen_ 2 and one accepted vector, position_ goes 0, 1, 2 and only the second repeat
  // yields an output.
  for (int k = 0; k < winlen_; ++k) in(last_.data());
}

void DELTA::clear() {
  std::fill(window_.begin(), window_.end(), 0.0);
  head_ = 0;
  position_ = -1;
}

void DELTA::out(double* d) {
  if (queue_.empty()) throw std::out_of_range("DELTA::out: no vector ready");
  std::copy(queue_.front(), queue_.front() + veclen_, d);
  queue_.pop_front();
}
