/*
 * Encodes and decodes one fixed-size record: a type word, then `count` 16-bit samples in the given
 * byte order. Nothing in the record tells its length, so a reader with another `count` would lose
 * its place in the stream.
 */
#include "FrameSync.h"

#include <stdexcept>
#include <vector>

#include "RecordLayout.h"

namespace {

std::size_t record_bytes(int count) {
  return record::kFrameSyncHeaderSize + sizeof(int16_t) * static_cast<std::size_t>(count);
}

}  // namespace

void write_sample_record(std::ostream& out, int32_t type, const short* samples, int count,
                         record::ByteOrder order) {
  // Zero-filled, so a record without samples still has its full length.
  std::vector<unsigned char> bytes(record_bytes(count), 0);
  record::WriteTypeWord(type, order, bytes.data());
  if (samples) {
    for (int i = 0; i < count; ++i) {
      record::Store<int16_t>(samples[i], order, &bytes[record::kFrameSyncHeaderSize + 2 * i]);
    }
  }
  out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool read_sample_record(std::istream& in, int count, record::ByteOrder order, int32_t* type,
                        short* samples) {
  std::vector<unsigned char> bytes(record_bytes(count));
  in.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
  const std::size_t got = static_cast<std::size_t>(in.gcount());
  // No bytes at all means the previous record was the last. A partial record throws before `type`
  // or `samples` is touched.
  if (got == 0) return false;
  if (got < bytes.size()) throw std::runtime_error("stream ends inside a record");
  *type = record::ReadTypeWord(bytes.data(), order);
  for (int i = 0; i < count; ++i) {
    samples[i] = record::Load<int16_t>(&bytes[record::kFrameSyncHeaderSize + 2 * i], order);
  }
  return true;
}
