#ifndef KAVREL_TOOLS_FRAMESYNC_H
#define KAVREL_TOOLS_FRAMESYNC_H

#include <cstdint>
#include <istream>
#include <ostream>

#include "ByteOrder.h"
#include "RecordType.h"

// Writes one record: the type code, then `count` samples (zeros when
// `samples` is null, as for marks, tof and eof).
void write_sample_record(std::ostream& out, int32_t type, const short* samples, int count,
                         record::ByteOrder order);

// Reads one record of `count` samples. Returns false at a clean end of the
// stream; throws std::runtime_error when the stream ends inside a record.
bool read_sample_record(std::istream& in, int count, record::ByteOrder order, int32_t* type,
                        short* samples);

#endif  // KAVREL_TOOLS_FRAMESYNC_H
