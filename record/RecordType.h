// The type word that opens every frame-sync record: a signed 32-bit code saying what the record
// is. Only data records carry a payload that means anything; the others are full-length records
// whose payload is ignored (zeros when written).
#ifndef KAVREL_RECORD_RECORDTYPE_H_
#define KAVREL_RECORD_RECORDTYPE_H_

#include <cstdint>

#include "ByteOrder.h"

namespace record {

// Record type codes; 3 to 8 are unassigned.
constexpr int32_t kRecordData = 0;
constexpr int32_t kRecordStart = 1;  // an utterance begins
constexpr int32_t kRecordEnd = 2;    // an utterance ends
constexpr int32_t kRecordTof = 9;    // a stream begins
constexpr int32_t kRecordEof = 10;   // a stream ends

// True for the five codes above.
bool IsRecordType(int32_t type);

// The type word at the start of record, stored in the given order.
int32_t ReadTypeWord(const void* record, ByteOrder order);

// Stores type as the type word at the start of record in the given order.
void WriteTypeWord(int32_t type, ByteOrder order, void* record);

}  // namespace record

#endif  // KAVREL_RECORD_RECORDTYPE_H_
