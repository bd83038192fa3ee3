// The canonical 44-byte header of a WAV file of mono 16-bit linear PCM, the only header the
// engine's "WavFile" input skips correctly: "RIFF", the 16-byte "fmt " chunk, then "data".
#ifndef KAVREL_RECORD_WAVHEADER_H_
#define KAVREL_RECORD_WAVHEADER_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace record {

constexpr std::size_t kWavHeaderSize = 44;

// The header of sampleBytes bytes of samples (the RIFF size is sampleBytes + 36, modulo 2^32)
// at samplingFrequency samples per second; every field least significant byte first.
std::array<unsigned char, kWavHeaderSize> WavHeader(uint32_t sampleBytes,
                                                    uint32_t samplingFrequency = 16000);

}  // namespace record

#endif  // KAVREL_RECORD_WAVHEADER_H_
