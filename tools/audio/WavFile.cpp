/*
 * Reads and writes mono 16-bit PCM WAV data. read_wav checks the RIFF and WAVE tags, then walks
 * the chunks and returns at the data chunk. The fmt chunk has to come first, because the sample
 * format is checked there and the sampling frequency taken from it. A read that fails later can
 * therefore leave a new frequency in `audio`.
 */
#include "WavFile.h"

#include <cstdint>
#include <fstream>

#include "ByteOrder.h"
#include "WavHeader.h"

namespace {

uint32_t le32(const unsigned char* p) { return record::Load<uint32_t>(p, record::kLittle); }
uint16_t le16(const unsigned char* p) { return record::Load<uint16_t>(p, record::kLittle); }

// Returns false so that callers can report and leave in one statement; `error` may be null.
bool fail(std::string* error, const char* message) {
  if (error) *error = message;
  return false;
}

const uint16_t kPcm = 1;
const uint16_t kExtensible = 0xFFFE;

}  // namespace

bool read_wav(std::istream& in, WavAudio& audio, std::string* error) {
  unsigned char riff[12];
  if (!in.read(reinterpret_cast<char*>(riff), 12) || std::string(riff, riff + 4) != "RIFF" ||
      std::string(riff + 8, riff + 12) != "WAVE") {
    return fail(error, "not a RIFF/WAVE file");
  }
  bool have_format = false;
  while (true) {
    unsigned char header[8];
    if (!in.read(reinterpret_cast<char*>(header), 8)) return fail(error, "no data chunk");
    const std::string id(header, header + 4);
    const uint32_t size = le32(header + 4);
    if (id == "fmt ") {
      if (size < 16) return fail(error, "short fmt chunk");
      // RIFF pads chunks to an even length, so a 17-byte chunk takes 18 bytes. Reading the pad
      // byte keeps the next header aligned.
      std::vector<unsigned char> fmt(size + (size & 1));
      if (!in.read(reinterpret_cast<char*>(fmt.data()), fmt.size())) {
        return fail(error, "short fmt chunk");
      }
      // Offsets in the fmt body: 0 format tag, 2 channel count, 4 sampling frequency, 14 bits per
      // sample.
      const uint16_t format = le16(&fmt[0]);
      if (format != kPcm && format != kExtensible) return fail(error, "not PCM");
      if (le16(&fmt[2]) != 1) return fail(error, "not mono");
      if (le16(&fmt[14]) != 16) return fail(error, "not 16-bit");
      audio.sampling_frequency = static_cast<int>(le32(&fmt[4]));
      have_format = true;
    } else if (id == "data") {
      if (!have_format) return fail(error, "data chunk before fmt chunk");
      // Drops an odd last byte, which cannot form a sample: a size of 7 reads 6 bytes.
      std::vector<unsigned char> bytes(size & ~1u);
      in.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
      // Writers that stream (size unknown) leave a short count; keep what is there.
      bytes.resize(static_cast<std::size_t>(in.gcount()) & ~std::size_t{1});
      audio.samples.resize(bytes.size() / 2);
      for (std::size_t i = 0; i < audio.samples.size(); ++i) {
        // The bytes are assembled unsigned, then converted to get the sign back: 0xFFFE becomes
        // -2.
        audio.samples[i] = static_cast<short>(le16(&bytes[2 * i]));
      }
      return true;
    } else {
      in.ignore(size + (size & 1));
      if (!in) return fail(error, "no data chunk");
    }
  }
}

bool read_wav_file(const std::string& path, WavAudio& audio, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(error, "cannot open");
  return read_wav(in, audio, error);
}

void write_wav(std::ostream& out, const WavAudio& audio) {
  // The header states the size of the data in bytes, two per sample, so it is worked out before
  // anything is written.
  const uint32_t bytes = static_cast<uint32_t>(audio.samples.size() * 2);
  const auto header = record::WavHeader(bytes, static_cast<uint32_t>(audio.sampling_frequency));
  out.write(reinterpret_cast<const char*>(header.data()), header.size());
  std::vector<unsigned char> data(bytes);
  for (std::size_t i = 0; i < audio.samples.size(); ++i) {
    record::Store<int16_t>(audio.samples[i], record::kLittle, &data[2 * i]);
  }
  if (!data.empty()) out.write(reinterpret_cast<const char*>(data.data()), data.size());
}
