/*
 * Argument checks that the pack and unpack templates run before they copy a byte, so a rejected
 * call ends in std::invalid_argument with nothing read.
 */
#include "BinaryUtil.h"

#include <sstream>
#include <stdexcept>

namespace binary {

void checkNotNull(const void* data) {
  if (data == nullptr) {
    throw std::invalid_argument("Invalid argument arg is NULL.");
  }
}

void checkEndian(int from, int to) {
  const bool valid_from = from == BIG || from == LITTLE;
  const bool valid_to = to == BIG || to == LITTLE;
  if (!valid_from || !valid_to) {
    std::ostringstream message;
    message << "Invalid endian. from :" << from << " to :" << to;
    throw std::invalid_argument(message.str());
  }
}

// Throws unconditionally, as the caller has already tested the size; `size` is signed so that -2
// is reported as -2.
void throwInvalidSize(std::size_t type_size, long size) {
  std::ostringstream message;
  message << "Invalid data size." << '\n'
          << " DataType : " << type_size << '\n'
          << " ArraySize: " << size << '\n';
  throw std::invalid_argument(message.str());
}

}  // namespace binary
