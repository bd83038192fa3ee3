/*
 * Maps element types and formats to byte counts, from which RecordSize works out the length of a
 * whole record.
 */
#include "RecordLayout.h"

#include <climits>

namespace record {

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
  // Tested before the signs, so a text format gives 0 even for a negative count.
  if (!IsRecordFormat(format)) return 0;
  if (elementSize < 0 || count < 0) return -1;
  // Widened before multiplying: 8 x 536870911 = 4294967288 would overflow an int.
  const long long size = static_cast<long long>(elementSize) * count + PayloadOffset(format);
  return size > INT_MAX ? -1 : static_cast<int>(size);
}

}  // namespace record
