/*
 * Turns the type word and the payload elements of a binary record around in place, each within its
 * own bytes, with the payload offset deciding where the elements begin.
 */
#include "ByteOrder.h"

#include <algorithm>

#include "RecordLayout.h"

namespace record {

void ReverseBytes(void* bytes, std::size_t size) {
  auto* first = static_cast<unsigned char*>(bytes);
  std::reverse(first, first + size);
}

void ReverseByteOrder(unsigned char format, int elementSize, int len, char* record) {
  if (!IsRecordFormat(format)) return;
  const int offset = PayloadOffset(format);
  if (len < offset) return;
  // With an offset of 0 this reverses nothing, and the elements start at byte 0.
  ReverseBytes(record, offset);
  if (elementSize != 2 && elementSize != 4 && elementSize != 8) return;
  // A tail shorter than one element keeps its order.
  for (int at = offset; len - at >= elementSize; at += elementSize) {
    ReverseBytes(record + at, elementSize);
  }
}

}  // namespace record
