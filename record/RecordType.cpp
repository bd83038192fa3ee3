/*
 * Checks type words against the assigned codes and converts them between host values and the first
 * four bytes of a record.
 */
#include "RecordType.h"

namespace record {

bool IsRecordType(int32_t type) {
  return type == kRecordData || type == kRecordStart || type == kRecordEnd || type == kRecordTof ||
         type == kRecordEof;
}

int32_t ReadTypeWord(const void* record, ByteOrder order) { return Load<int32_t>(record, order); }

void WriteTypeWord(int32_t type, ByteOrder order, void* record) { Store(type, order, record); }

}  // namespace record
