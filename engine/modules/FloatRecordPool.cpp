/*
 * Keeps a list of float records that grows on demand and is freed in the destructor. Next hands
 * out the record at the cursor and calls Allocate once the list is used up, so later passes that
 * need no more records take no new memory. The pool owns the records, so callers must not free
 * them.
 */
#include "FloatRecordPool.h"

#include <cstdio>

#include "QIROutil_alloc.h"

FloatRecordPool::FloatRecordPool(const char* module) : module_(module) {}

FloatRecordPool::~FloatRecordPool() {
  for (QIRO_Event* record : records_) {
    QIROutil_free(record->data);
    QIROutil_free(record);
  }
}

QIRO_Event* FloatRecordPool::Allocate() {
  auto* record = static_cast<QIRO_Event*>(QIROutil_calloc(1, sizeof(QIRO_Event)));
  if (record == nullptr) {
    std::fprintf(stderr, "%s_execute: Cannot alloc memory for local_data\n", module_.c_str());
    return nullptr;
  }
  record->value = dimension_;
  record->data = QIROutil_calloc(dimension_, sizeof(float));
  if (record->data == nullptr) {
    std::fprintf(stderr, "%s_execute: Cannot alloc memory for local_data.fs\n", module_.c_str());
    // Not yet in records_, so the destructor would never free it.
    QIROutil_free(record);
    return nullptr;
  }
  records_.push_back(record);
  return record;
}

bool FloatRecordPool::Make(int dimension, int count) {
  dimension_ = dimension;
  for (int i = 0; i < count; ++i) {
    if (Allocate() == nullptr) return false;
  }
  return true;
}

QIRO_Event* FloatRecordPool::Next() {
  QIRO_Event* record = next_ < records_.size() ? records_[next_] : Allocate();
  if (record == nullptr) return nullptr;
  ++next_;
  record->value = dimension_;
  return record;
}
