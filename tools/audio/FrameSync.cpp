#include "FrameSync.h"

#include <stdexcept>
#include <vector>

namespace {

void store(uint32_t value, int bytes, ByteOrder order, unsigned char* out) {
  for (int i = 0; i < bytes; ++i) {
    const int shift = order == ByteOrder::Little ? 8 * i : 8 * (bytes - 1 - i);
    out[i] = static_cast<unsigned char>(value >> shift);
  }
}

uint32_t load(const unsigned char* in, int bytes, ByteOrder order) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    const int shift = order == ByteOrder::Little ? 8 * i : 8 * (bytes - 1 - i);
    value |= uint32_t{in[i]} << shift;
  }
  return value;
}

}  // namespace

uint32_t load_word(const unsigned char* bytes, ByteOrder order) { return load(bytes, 4, order); }

uint16_t load_half(const unsigned char* bytes, ByteOrder order) {
  return static_cast<uint16_t>(load(bytes, 2, order));
}

void write_sample_record(std::ostream& out, int32_t type, const short* samples, int count,
                         ByteOrder order) {
  std::vector<unsigned char> record(4 + 2 * static_cast<std::size_t>(count), 0);
  store(static_cast<uint32_t>(type), 4, order, record.data());
  if (samples) {
    for (int i = 0; i < count; ++i) {
      store(static_cast<uint16_t>(samples[i]), 2, order, &record[4 + 2 * i]);
    }
  }
  out.write(reinterpret_cast<const char*>(record.data()), record.size());
}

bool read_sample_record(std::istream& in, int count, ByteOrder order, int32_t* type,
                        short* samples) {
  std::vector<unsigned char> record(4 + 2 * static_cast<std::size_t>(count));
  in.read(reinterpret_cast<char*>(record.data()), record.size());
  const std::size_t got = static_cast<std::size_t>(in.gcount());
  if (got == 0) return false;
  if (got < record.size()) throw std::runtime_error("stream ends inside a record");
  *type = static_cast<int32_t>(load_word(record.data(), order));
  for (int i = 0; i < count; ++i)
    samples[i] = static_cast<short>(load_half(&record[4 + 2 * i], order));
  return true;
}
