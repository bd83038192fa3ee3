#ifndef KAVREL_TOOLS_FRAMESYNC_H
#define KAVREL_TOOLS_FRAMESYNC_H

#include <cstdint>
#include <istream>
#include <ostream>

// Byte order of a record stream: least or most significant byte first.
enum class ByteOrder { Little, Big };

// Type codes of frame-sync records.
enum RecordType : int32_t {
  kRecordData = 0,
  kRecordStart = 1,
  kRecordEnd = 2,
  kRecordTof = 9,
  kRecordEof = 10,
};

uint32_t load_word(const unsigned char* bytes, ByteOrder order);
uint16_t load_half(const unsigned char* bytes, ByteOrder order);

// Writes one record: the type code, then `count` samples (zeros when
// `samples` is null, as for marks, tof and eof).
void write_sample_record(std::ostream& out, int32_t type, const short* samples, int count,
                         ByteOrder order);

// Reads one record of `count` samples. Returns false at a clean end of the
// stream; throws std::runtime_error when the stream ends inside a record.
bool read_sample_record(std::istream& in, int count, ByteOrder order, int32_t* type,
                        short* samples);

#endif  // KAVREL_TOOLS_FRAMESYNC_H
