#ifndef BREVAN_FRAME_COUNTER_H
#define BREVAN_FRAME_COUNTER_H

#include <cstdint>
#include <string>

#include "BinaryUtil.h"

// Counts frame-sync records by their header word.
struct FrameCounter {
  uint64_t data = 0;
  uint64_t eof = 0;
  uint64_t tof = 0;
  uint64_t start = 0;
  uint64_t end = 0;
  // Every other header word; it survives reset so stray records stay visible.
  uint64_t unknown = 0;

  // Adds one to the counter of the record's header word. Throws
  // std::invalid_argument for a record shorter than a header.
  void count(const ReceiveData& frame);
  // Zeroes every counter but `unknown`.
  void reset();
  // "data:N start:N end:N tof:N eof:N unknown:N".
  std::string str() const;
};

#endif  // BREVAN_FRAME_COUNTER_H
