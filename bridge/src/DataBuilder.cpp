#include "DataBuilder.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace {

const uint32_t kHeaderSize = 4;

struct FMTChunk {
  char id[4];
  uint32_t bytes;
  uint16_t format_id;
  uint16_t channels;
  uint32_t rate;
  uint32_t velocity;
  uint16_t block_size;
  uint16_t bits;
};

struct DataChunk {
  char id[4];
  uint32_t bytes;
};

struct WAVHeader {
  char riff_id[4];
  uint32_t size_8;
  char wav_id[4];
  FMTChunk fmt_chunk;
  DataChunk data_chunk;
};

static_assert(sizeof(WAVHeader) == 44, "WAV header must have no padding");

// Appends the host-order bytes of `values`; an empty vector may have no
// storage at all, so it is skipped rather than packed.
template <typename T>
void appendHostOrder(const std::vector<T>& values, ByteArray& out) {
  if (values.empty()) {
    return;
  }
  const ByteArray packed = binary::pack<T>(values.data(), static_cast<int>(values.size()),
                                           binary::LITTLE, binary::LITTLE);
  out.insert(out.end(), packed.begin(), packed.end());
}

}  // namespace

template <typename T>
bool FrameSyncBuilder<T>::build(const char* data, uint32_t size, int from, int to) {
  binary::checkNotNull(data);
  if (size < kHeaderSize) {
    binary::throwInvalidSize(kHeaderSize, size);
  }
  from_ = from;
  to_ = to;
  header_ = binary::unpack<int>(data, from, to);
  data_ = binary::unpack<T>(data + kHeaderSize, static_cast<int>(size - kHeaderSize), from, to);

  build_array_ = binary::pack<int>(header_, binary::LITTLE, binary::LITTLE);
  appendHostOrder(data_, build_array_);
  return true;
}

template class FrameSyncBuilder<short>;
template class FrameSyncBuilder<float>;

bool WAVFileBuilder::build(const char* data, uint32_t size, int from, int to) {
  binary::checkEndian(from, to);
  const std::vector<unsigned short> samples =
      binary::unpack<unsigned short>(data, static_cast<int>(size), from, binary::LITTLE);
  build_array_ = createHeader(static_cast<int>(samples.size() * sizeof(unsigned short)));
  appendHostOrder(samples, build_array_);
  return true;
}

ByteArray WAVFileBuilder::createHeader(int size) const {
  WAVHeader header;
  std::memcpy(header.riff_id, "RIFF", 4);
  header.size_8 = static_cast<uint32_t>(size) + 36;
  std::memcpy(header.wav_id, "WAVE", 4);
  std::memcpy(header.fmt_chunk.id, "fmt ", 4);
  header.fmt_chunk.bytes = 16;
  header.fmt_chunk.format_id = 1;
  header.fmt_chunk.channels = 1;
  header.fmt_chunk.rate = 16000;
  header.fmt_chunk.velocity = 32000;
  header.fmt_chunk.block_size = 2;
  header.fmt_chunk.bits = 16;
  std::memcpy(header.data_chunk.id, "data", 4);
  header.data_chunk.bytes = static_cast<uint32_t>(size);

  const char* raw = reinterpret_cast<const char*>(&header);
  return ByteArray(raw, raw + sizeof(header));
}

void WAVFileBuilder::save(const std::string& file_name) const {
  std::ofstream file(file_name, std::ios::binary | std::ios::trunc);
  if (!file.is_open()) {
    throw std::runtime_error("File Open Error.");
  }
  file.write(build_array_.data(), static_cast<std::streamsize>(build_array_.size()));
}
