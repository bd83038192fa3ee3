#ifndef BREVAN_BINARY_UTIL_H
#define BREVAN_BINARY_UTIL_H

#include <cstddef>
#include <cstring>
#include <deque>
#include <vector>

#include "ByteOrder.h"

// Raw bytes: one record or one block of received bytes.
typedef std::vector<char> ByteArray;
typedef ByteArray ReceiveData;
// Records waiting in order: pushed at the back, taken from the front.
typedef std::deque<ReceiveData> ReceiveQueue;

namespace binary {

// Byte orders. Functions only compare `from` with `to`: equal means host
// order, different means every value is byte-reversed (record::ReverseBytes).
enum endian_ { BIG = 0, LITTLE = 1 };

// Throw std::invalid_argument with the texts the bridge reports.
void checkNotNull(const void* data);
void checkEndian(int from, int to);
void throwInvalidSize(std::size_t type_size, long size);

// One T from the first sizeof(T) bytes of `data`.
template <typename T>
T unpack(const char* data, int from, int to) {
  checkNotNull(data);
  checkEndian(from, to);
  T value;
  std::memcpy(&value, data, sizeof(T));
  if (from != to) record::ReverseBytes(&value, sizeof(T));
  return value;
}

// size / sizeof(T) values from `size` bytes of `data`.
template <typename T>
std::vector<T> unpack(const char* data, int size, int from, int to) {
  checkNotNull(data);
  checkEndian(from, to);
  const int type_size = static_cast<int>(sizeof(T));
  if (size < 0 || size % type_size != 0) {
    throwInvalidSize(sizeof(T), size);
  }
  std::vector<T> values;
  values.reserve(size / type_size);
  for (int offset = 0; offset < size; offset += type_size) {
    values.push_back(unpack<T>(data + offset, from, to));
  }
  return values;
}

// The sizeof(T) bytes of `data`.
template <typename T>
ByteArray pack(T data, int from, int to) {
  checkEndian(from, to);
  ByteArray packed(sizeof(T));
  std::memcpy(packed.data(), &data, sizeof(T));
  if (from != to) record::ReverseBytes(packed.data(), sizeof(T));
  return packed;
}

// The bytes of `size` values of `data`, one after the other.
template <typename T>
ByteArray pack(const T* data, int size, int from, int to) {
  checkNotNull(data);
  checkEndian(from, to);
  ByteArray packed;
  if (size <= 0) {
    return packed;
  }
  packed.reserve(static_cast<std::size_t>(size) * sizeof(T));
  for (int i = 0; i < size; ++i) {
    const ByteArray one = pack<T>(data[i], from, to);
    packed.insert(packed.end(), one.begin(), one.end());
  }
  return packed;
}

}  // namespace binary

#endif  // BREVAN_BINARY_UTIL_H
