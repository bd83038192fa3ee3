#ifndef KAVREL_DSP_BLOCK_QUEUE_H
#define KAVREL_DSP_BLOCK_QUEUE_H

#include <algorithm>
#include <vector>

// Starting capacity for a queue whose backlog can reach `rows`: all of it
// for any sensible setting, while an absurd one grows on demand instead of
// reserving gigabytes up front.
inline int presized_rows(long long rows) {
  return static_cast<int>(std::min(std::max(rows, 1LL), 1LL << 16));
}

// First-in first-out queue of fixed-width rows (frames, sample blocks,
// filters) kept in one ring. Storage only grows when the queue outgrows it,
// so a queue that is drained as it fills never touches the heap again.
template <typename T>
class BlockQueue {
 public:
  explicit BlockQueue(int width, int capacity = 4)
      : width_(width), capacity_(std::max(capacity, 1)), storage_(slot(capacity_)) {}

  int width() const { return width_; }
  int size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Row i, 0 being the oldest.
  const T* operator[](int i) const { return storage_.data() + slot((head_ + i) % capacity_); }
  const T* front() const { return (*this)[0]; }

  // Appends a row and returns it for the caller to fill.
  T* push_back() {
    if (size_ == capacity_) grow();
    T* row = storage_.data() + slot((head_ + size_) % capacity_);
    ++size_;
    return row;
  }

  void pop_front() {
    head_ = (head_ + 1) % capacity_;
    --size_;
  }

  void clear() {
    head_ = 0;
    size_ = 0;
  }

 private:
  std::size_t slot(int row) const { return static_cast<std::size_t>(row) * width_; }

  void grow() {
    std::vector<T> bigger(slot(capacity_ * 2));
    for (int i = 0; i < size_; ++i)
      std::copy((*this)[i], (*this)[i] + width_, bigger.data() + slot(i));
    storage_.swap(bigger);
    capacity_ *= 2;
    head_ = 0;
  }

  int width_;
  int capacity_;
  std::vector<T> storage_;
  int head_ = 0;
  int size_ = 0;
};

#endif  // KAVREL_DSP_BLOCK_QUEUE_H
