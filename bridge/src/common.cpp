/*
 * Reads the header word at the front of a frame-sync record after checking pointer and size.
 */
#include "common.h"

#include "RecordType.h"

namespace framesync {

int32_t headerOf(const char* data, uint32_t size) {
  binary::checkNotNull(data);
  if (size < HEADER_SIZE) {
    binary::throwInvalidSize(sizeof(int32_t), size);
  }
  return record::ReadTypeWord(data, record::kLittle);
}

}  // namespace framesync
