/*
 * Both builders decode a byte block into typed values, applying the byte order change there, and
 * then pack the values into build_array_, which getBuildData exposes. Each successful build
 * replaces the previous image, so one builder can serve many blocks.
 */
#include "DataBuilder.h"

#include <fstream>
#include <stdexcept>

#include "RecordLayout.h"
#include "WavHeader.h"

namespace {

constexpr uint32_t kTypeWordSize = record::kFrameSyncHeaderSize;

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
  // Must come before the subtraction below: sizes are unsigned, so 3 - 4 would wrap to a huge
  // payload length.
  if (size < kTypeWordSize) {
    binary::throwInvalidSize(kTypeWordSize, size);
  }
  from_ = from;
  to_ = to;
  header_ = binary::unpack<int>(data, from, to);
  data_ = binary::unpack<T>(data + kTypeWordSize, static_cast<int>(size - kTypeWordSize), from, to);

  // Unpacking has already applied from/to, so equal orders here just copy the bytes out; a second
  // swap would undo the first.
  build_array_ = binary::pack<int>(header_, binary::LITTLE, binary::LITTLE);
  appendHostOrder(data_, build_array_);
  return true;
}

// The template body is visible only here, so other element types would not link.
template class FrameSyncBuilder<short>;
template class FrameSyncBuilder<float>;

bool WAVFileBuilder::build(const char* data, uint32_t size, int from, int to) {
  binary::checkEndian(from, to);
  const std::vector<unsigned short> samples =
      binary::unpack<unsigned short>(data, static_cast<int>(size), from, binary::LITTLE);
  // The header takes bytes, not samples: 160 samples give 320.
  build_array_ = createHeader(static_cast<int>(samples.size() * sizeof(unsigned short)));
  appendHostOrder(samples, build_array_);
  return true;
}

ByteArray WAVFileBuilder::createHeader(int size) const {
  const auto header = record::WavHeader(static_cast<uint32_t>(size));
  return ByteArray(header.begin(), header.end());
}

void WAVFileBuilder::save(const std::string& file_name) const {
  std::ofstream file(file_name, std::ios::binary | std::ios::trunc);
  if (!file.is_open()) {
    throw std::runtime_error("File Open Error.");
  }
  file.write(build_array_.data(), static_cast<std::streamsize>(build_array_.size()));
}
