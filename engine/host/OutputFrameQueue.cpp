/*
 * Keeps the queue in a growing ring: the count_ entries from head_ on, wrapping at the end, are
 * the waiting ones.
 */
#include "OutputFrameQueue.h"

#include <algorithm>
#include <cstring>

void OutputFrameQueue::Reset(std::size_t frameBytes) {
  frameBytes_ = frameBytes;
  ring_.clear();
  head_ = 0;
  count_ = 0;
}

void OutputFrameQueue::Push(int type, const void* frame, std::size_t bytes) {
  if (count_ == ring_.size()) {
    // Full: unroll the ring so the oldest entry is first, then grow at the end.
    std::rotate(ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(head_), ring_.end());
    head_ = 0;
    // An empty ring gets 4 slots, so the modulo below never divides by zero; later growth doubles
    // it to 8, 16 and so on.
    ring_.resize(std::max<std::size_t>(4, ring_.size() * 2));
  }
  Entry& entry = ring_[(head_ + count_) % ring_.size()];
  ++count_;
  entry.type = type;
  entry.hasFrame = frame != nullptr;
  // A recycled entry keeps its old bytes here, so readers must check hasFrame first.
  if (!entry.hasFrame) return;
  entry.frame.resize(frameBytes_);
  const std::size_t copied = std::min(bytes, frameBytes_);
  std::memcpy(entry.frame.data(), frame, copied);
  std::memset(entry.frame.data() + copied, 0, frameBytes_ - copied);
}

const OutputFrameQueue::Entry* OutputFrameQueue::Front() const {
  return count_ == 0 ? nullptr : &ring_[head_];
}

void OutputFrameQueue::Pop() {
  head_ = (head_ + 1) % ring_.size();
  --count_;
}
