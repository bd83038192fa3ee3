#ifndef KAVREL_MODULES_RECORDPOOL_H_
#define KAVREL_MODULES_RECORDPOOL_H_

#include <cstddef>
#include <string>
#include <vector>

#include "QIROevent2.h"

// A module's output data records, each an array of `Element` (short samples or
// float features). Records are reused from the first one at every Rewind (each
// Execute call); a call that needs more than any earlier call grows the pool.
template <class Element>
class RecordPool {
 public:
  // The allocation messages begin with `messagePrefix` ("QIROmfcc_execute: ").
  explicit RecordPool(const char* messagePrefix);
  ~RecordPool();
  RecordPool(const RecordPool&) = delete;
  RecordPool& operator=(const RecordPool&) = delete;

  // Frees the records made before, sets the element count of every record made
  // from now on and makes `count` of them; false after a message when one
  // cannot be allocated.
  bool Make(int dimension, int count);
  void Rewind() { next_ = 0; }
  // The next record, its value set to the dimension; null after a message
  // when a new one cannot be allocated.
  QIRO_Event* Next();

  std::size_t size() const { return records_.size(); }

 private:
  QIRO_Event* Allocate();
  void Release();

  std::string messagePrefix_;
  int dimension_ = 0;
  std::vector<QIRO_Event*> records_;
  std::size_t next_ = 0;
};

extern template class RecordPool<short>;
extern template class RecordPool<float>;

#endif  // KAVREL_MODULES_RECORDPOOL_H_
