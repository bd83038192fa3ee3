// Byte layout of the records that Kavrel reads and writes and that the bridge and the tools
// exchange with it: the format codes of the engine's settings file, element types and record
// sizes.
#ifndef KAVREL_RECORD_RECORDLAYOUT_H_
#define KAVREL_RECORD_RECORDLAYOUT_H_

namespace record {

// Format codes. Input formats are 0 to 2, output formats 0, 1 and 3 to 5.
constexpr unsigned char kFrameSync = 0;  // 4-byte type word, then the payload
constexpr unsigned char kNoHeader = 1;   // payload only
constexpr unsigned char kWavFile = 2;    // payload only, after a 44-byte header (named files)
constexpr unsigned char kNbest = 3;      // text results of a decoder stage
constexpr unsigned char kText = 4;
constexpr unsigned char kPlimsa = 5;

// Element type codes reported by the modules for their input and output.
constexpr int kTypeShort = 1;   // signed 16-bit speech sample
constexpr int kTypeFloat = 2;   // 32-bit float feature value
constexpr int kTypeDouble = 3;  // 64-bit double

// The type word that opens a "FrameSync" record.
constexpr int kFrameSyncHeaderSize = 4;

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

// The size of a "FrameSync" record of count elements of elementSize bytes, for the fixed record
// sizes of a stream (the bridge's and the tools' constants).
constexpr int FrameSyncRecordSize(int elementSize, int count) {
  return kFrameSyncHeaderSize + elementSize * count;
}

}  // namespace record

#endif  // KAVREL_RECORD_RECORDLAYOUT_H_
