// Byte layout of the records that Kavrel reads and writes: the format and byte-order codes of the
// settings file, element types, record sizes and the byte-order conversion.
#ifndef KAVREL_ENGINE_RECORDFORMAT_H_
#define KAVREL_ENGINE_RECORDFORMAT_H_

#include <cstdint>

namespace record_format {

// Format codes. Input formats are 0 to 2, output formats 0, 1 and 3 to 5.
constexpr unsigned char kFrameSync = 0;  // 4-byte type code, then the payload
constexpr unsigned char kNoHeader = 1;   // payload only
constexpr unsigned char kWavFile = 2;    // payload only, after a 44-byte header (named files)
constexpr unsigned char kNbest = 3;      // text results of a decoder stage
constexpr unsigned char kText = 4;
constexpr unsigned char kPlimsa = 5;

// Byte-order codes.
constexpr unsigned char kLittle = 0;
constexpr unsigned char kBig = 1;

// Element type codes reported by the modules for their input and output.
constexpr int kTypeShort = 1;   // signed 16-bit speech sample
constexpr int kTypeFloat = 2;   // 32-bit float feature value
constexpr int kTypeDouble = 3;  // 64-bit double

// Frame-sync record type codes (the signed 32-bit header word); 3 to 8 are unassigned.
constexpr int32_t kRecordData = 0;
constexpr int32_t kRecordStart = 1;
constexpr int32_t kRecordEnd = 2;
constexpr int32_t kRecordTof = 9;
constexpr int32_t kRecordEof = 10;

constexpr int kFrameSyncHeaderSize = 4;
constexpr int kWavHeaderSize = 44;

// Size in bytes of one element of the given type code; 0 for an unknown type.
int ElementSize(int elementType);

// Offset of the payload in a record: 4 for "FrameSync", 0 otherwise.
int PayloadOffset(unsigned char format);

// True for the formats made of fixed-size binary records ("FrameSync", "NoHeader", "WavFile").
bool IsRecordFormat(unsigned char format);

// Record size R in bytes of count elements of elementSize bytes: 4 + S x D for "FrameSync",
// S x D for "NoHeader" and "WavFile", 0 for the text formats. -1 when the size or the count is
// negative or R does not fit an int.
int RecordSize(unsigned char format, int elementSize, int count);

// The host's byte order code.
unsigned char HostByteOrder();

// Reverses, in place, the header word of a "FrameSync" record and every whole element of
// elementSize bytes (2, 4 or 8) of the payload within the first len bytes. Other element sizes
// and the text formats are left as they are. Applying it twice restores the record.
void ReverseByteOrder(unsigned char format, int elementSize, int len, char* record);

}  // namespace record_format

#endif  // KAVREL_ENGINE_RECORDFORMAT_H_
