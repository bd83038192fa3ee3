#include "common.h"

namespace framesync {

int32_t headerOf(const char* data, uint32_t size) {
  if (size < HEADER_SIZE) {
    binary::throwInvalidSize(sizeof(int32_t), size);
  }
  return binary::unpack<int32_t>(data, binary::LITTLE, binary::LITTLE);
}

}  // namespace framesync
