#include "WavFile.h"

#include <cstdint>
#include <fstream>

namespace {

uint32_t le32(const unsigned char* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void put32(std::ostream& out, uint32_t v) {
  const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
  out.write(b, 4);
}
void put16(std::ostream& out, uint16_t v) {
  const char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
  out.write(b, 2);
}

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
      std::vector<unsigned char> fmt(size + (size & 1));
      if (!in.read(reinterpret_cast<char*>(fmt.data()), fmt.size())) {
        return fail(error, "short fmt chunk");
      }
      const uint16_t format = le16(&fmt[0]);
      if (format != kPcm && format != kExtensible) return fail(error, "not PCM");
      if (le16(&fmt[2]) != 1) return fail(error, "not mono");
      if (le16(&fmt[14]) != 16) return fail(error, "not 16-bit");
      audio.sampling_frequency = static_cast<int>(le32(&fmt[4]));
      have_format = true;
    } else if (id == "data") {
      if (!have_format) return fail(error, "data chunk before fmt chunk");
      std::vector<unsigned char> bytes(size & ~1u);
      in.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
      // Writers that stream (size unknown) leave a short count; keep what is there.
      bytes.resize(static_cast<std::size_t>(in.gcount()) & ~std::size_t{1});
      audio.samples.resize(bytes.size() / 2);
      for (std::size_t i = 0; i < audio.samples.size(); ++i) {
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
  const uint32_t bytes = static_cast<uint32_t>(audio.samples.size() * 2);
  out.write("RIFF", 4);
  put32(out, 36 + bytes);
  out.write("WAVEfmt ", 8);
  put32(out, 16);
  put16(out, kPcm);
  put16(out, 1);
  put32(out, static_cast<uint32_t>(audio.sampling_frequency));
  put32(out, static_cast<uint32_t>(audio.sampling_frequency) * 2);
  put16(out, 2);
  put16(out, 16);
  out.write("data", 4);
  put32(out, bytes);
  for (short s : audio.samples) put16(out, static_cast<uint16_t>(s));
}
