#ifndef KAVREL_MODULES_FLOATRECORDPOOL_H_
#define KAVREL_MODULES_FLOATRECORDPOOL_H_

#include <cstddef>
#include <string>
#include <vector>

#include "QIROevent2.h"

// A module's output data records of 32-bit floats. Records are reused from the
// first one at every Rewind (each Execute call); a call that needs more than
// any earlier call grows the pool.
class FloatRecordPool {
 public:
  // `module` names the module in the allocation messages ("QIROmfcc").
  explicit FloatRecordPool(const char* module);
  ~FloatRecordPool();
  FloatRecordPool(const FloatRecordPool&) = delete;
  FloatRecordPool& operator=(const FloatRecordPool&) = delete;

  // Sets the element count of every record made from now on and makes
  // `count` of them; false after a message when one cannot be allocated.
  bool Make(int dimension, int count);
  void Rewind() { next_ = 0; }
  // The next record, its value set to the dimension; null after a message
  // when a new one cannot be allocated.
  QIRO_Event* Next();

  std::size_t size() const { return records_.size(); }

 private:
  QIRO_Event* Allocate();

  std::string module_;
  int dimension_ = 0;
  std::vector<QIRO_Event*> records_;
  std::size_t next_ = 0;
};

#endif  // KAVREL_MODULES_FLOATRECORDPOOL_H_
