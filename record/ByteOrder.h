// Byte order of records and of the values in them: the host's order, one value loaded or stored
// in a given order, and the reversal of a whole record.
#ifndef KAVREL_RECORD_BYTEORDER_H_
#define KAVREL_RECORD_BYTEORDER_H_

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace record {

// Byte-order codes, as the engine's settings name them: "Little" (least significant byte
// first) and "Big" (most significant byte first).
enum ByteOrder : unsigned char { kLittle = 0, kBig = 1 };

constexpr ByteOrder HostByteOrder() {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return kBig;
#else
  return kLittle;
#endif
}

// Reverses the first size bytes at bytes.
void ReverseBytes(void* bytes, std::size_t size);

// The T whose sizeof(T) bytes stand at bytes in the given order.
template <typename T>
T Load(const void* bytes, ByteOrder order) {
  static_assert(std::is_trivially_copyable<T>::value, "a value of plain bytes");
  T value;
  std::memcpy(&value, bytes, sizeof value);
  if (order != HostByteOrder()) ReverseBytes(&value, sizeof value);
  return value;
}

// Writes the sizeof(T) bytes of value at bytes in the given order.
template <typename T>
void Store(T value, ByteOrder order, void* bytes) {
  static_assert(std::is_trivially_copyable<T>::value, "a value of plain bytes");
  if (order != HostByteOrder()) ReverseBytes(&value, sizeof value);
  std::memcpy(bytes, &value, sizeof value);
}

// Reverses, in place, the type word of a "FrameSync" record and every whole element of
// elementSize bytes (2, 4 or 8) of the payload within the first len bytes. Other element sizes
// and the text formats are left as they are. Applying it twice restores the record.
void ReverseByteOrder(unsigned char format, int elementSize, int len, char* record);

}  // namespace record

#endif  // KAVREL_RECORD_BYTEORDER_H_
