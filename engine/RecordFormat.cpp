/*
 * Computes record sizes and payload offsets from the format code and swaps byte order in place.
 * RecordSize() and ReverseByteOrder() both rely on PayloadOffset(), so they agree on where the
 * elements begin.
 */
#include "RecordFormat.h"

#include <algorithm>
#include <climits>

namespace record_format {

int ElementSize(int elementType) {
  switch (elementType) {
    case kTypeShort:
      return 2;
    case kTypeFloat:
      return 4;
    case kTypeDouble:
      return 8;
    default:
      return 0;
  }
}

int PayloadOffset(unsigned char format) { return format == kFrameSync ? kFrameSyncHeaderSize : 0; }

bool IsRecordFormat(unsigned char format) {
  return format == kFrameSync || format == kNoHeader || format == kWavFile;
}

int RecordSize(unsigned char format, int elementSize, int count) {
  if (!IsRecordFormat(format)) return 0;
  if (elementSize < 0 || count < 0) return -1;
  // Widened before multiplying, so a product beyond INT_MAX is caught below instead of
  // overflowing.
  const long long size = static_cast<long long>(elementSize) * count + PayloadOffset(format);
  return size > INT_MAX ? -1 : static_cast<int>(size);
}

unsigned char HostByteOrder() {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return kBig;
#else
  return kLittle;
#endif
}

void ReverseByteOrder(unsigned char format, int elementSize, int len, char* record) {
  if (!IsRecordFormat(format)) return;
  const int offset = PayloadOffset(format);
  if (len < offset) return;
  std::reverse(record, record + offset);
  if (elementSize != 2 && elementSize != 4 && elementSize != 8) return;
  // A partial last element stays as it is: with offset 4, elementSize 4 and len 14, bytes 12 and
  // 13 are not touched.
  for (int at = offset; len - at >= elementSize; at += elementSize) {
    std::reverse(record + at, record + at + elementSize);
  }
}

}  // namespace record_format
