#ifndef BREVAN_DATA_BUILDER_H
#define BREVAN_DATA_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

#include "BinaryUtil.h"

// Turns one block of bytes into a re-encoded byte image.
class BuilderInterface {
 public:
  virtual ~BuilderInterface() = default;
  virtual bool build(const char* data, uint32_t size, int from, int to) = 0;
  virtual const ByteArray& getBuildData() const = 0;
};

// Parses one frame-sync record (header word, then elements of T) and
// re-encodes it; with from != to the header and every element are
// byte-reversed.
template <typename T>
class FrameSyncBuilder : public BuilderInterface {
 public:
  FrameSyncBuilder() = default;

  // Throws std::invalid_argument for a record shorter than its header or a
  // payload that is not a whole number of elements.
  bool build(const char* data, uint32_t size, int from, int to) override;
  const ByteArray& getBuildData() const override { return build_array_; }
  int getHeader() const { return header_; }
  const std::vector<T>& getData() const { return data_; }

 private:
  int from_ = binary::LITTLE;
  int to_ = binary::LITTLE;
  int header_ = 0;
  std::vector<T> data_;
  ByteArray build_array_;
};

extern template class FrameSyncBuilder<short>;
extern template class FrameSyncBuilder<float>;

// Wraps 16-bit mono samples at 16 kHz into a WAV file image.
class WAVFileBuilder : public BuilderInterface {
 public:
  // `from` is the byte order of the given samples; the image stores them
  // least significant byte first, as the WAV format requires, so `to` is
  // only checked.
  bool build(const char* data, uint32_t size, int from, int to) override;
  const ByteArray& getBuildData() const override { return build_array_; }

  // The 44-byte header for `size` bytes of samples.
  ByteArray createHeader(int size) const;
  // Throws std::runtime_error "File Open Error." when the file cannot be opened.
  void save(const std::string& file_name) const;

 private:
  ByteArray build_array_;
};

#endif  // BREVAN_DATA_BUILDER_H
