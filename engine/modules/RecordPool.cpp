/*
 * Hands out records from a list that grows on demand and is emptied only by Make or the
 * destructor. Make fixes the dimension and fills the list; Next walks it with next_, and a rewind
 * starts the walk again. The pool owns both the records and their arrays, so a pointer from Next
 * is dead after another Make.
 */
#include "RecordPool.h"

#include <cstdio>

#include "QIROutil_alloc.h"

namespace {

// The name of the element array in the allocation message.
template <class Element>
const char* ArrayName();
template <>
const char* ArrayName<short>() {
  return "local_data.ss";
}
template <>
const char* ArrayName<float>() {
  return "local_data.fs";
}

}  // namespace

template <class Element>
RecordPool<Element>::RecordPool(const char* messagePrefix) : messagePrefix_(messagePrefix) {}

template <class Element>
RecordPool<Element>::~RecordPool() {
  Release();
}

template <class Element>
void RecordPool<Element>::Release() {
  for (QIRO_Event* record : records_) {
    QIROutil_free(record->data);
    QIROutil_free(record);
  }
  records_.clear();
  next_ = 0;
}

template <class Element>
QIRO_Event* RecordPool<Element>::Allocate() {
  auto* record = static_cast<QIRO_Event*>(QIROutil_calloc(1, sizeof(QIRO_Event)));
  if (record == nullptr) {
    std::fprintf(stderr, "%sCannot alloc memory for local_data\n", messagePrefix_.c_str());
    return nullptr;
  }
  record->value = dimension_;
  record->data = QIROutil_calloc(dimension_, sizeof(Element));
  if (record->data == nullptr) {
    std::fprintf(stderr, "%sCannot alloc memory for %s\n", messagePrefix_.c_str(),
                 ArrayName<Element>());
    // The record joins records_ only once its array exists, so a half-made one has to be freed
    // here.
    QIROutil_free(record);
    return nullptr;
  }
  records_.push_back(record);
  return record;
}

template <class Element>
bool RecordPool<Element>::Make(int dimension, int count) {
  Release();  // records made before may hold another dimension
  dimension_ = dimension;
  for (int i = 0; i < count; ++i) {
    if (Allocate() == nullptr) return false;
  }
  return true;
}

template <class Element>
QIRO_Event* RecordPool<Element>::Next() {
  // A reused record still holds its old array contents. next_ moves on only after success, so a
  // failed call can be repeated.
  QIRO_Event* record = next_ < records_.size() ? records_[next_] : Allocate();
  if (record == nullptr) return nullptr;
  ++next_;
  record->value = dimension_;
  return record;
}

template class RecordPool<short>;
template class RecordPool<float>;
