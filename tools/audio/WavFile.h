#ifndef KAVREL_TOOLS_WAVFILE_H
#define KAVREL_TOOLS_WAVFILE_H

#include <istream>
#include <ostream>
#include <string>
#include <vector>

// Mono 16-bit PCM audio.
struct WavAudio {
  int sampling_frequency = 16000;
  std::vector<short> samples;
};

// Reads a RIFF/WAVE stream of mono 16-bit PCM, skipping chunks other than
// "fmt " and "data". Returns false with a message for anything else.
bool read_wav(std::istream& in, WavAudio& audio, std::string* error);
bool read_wav_file(const std::string& path, WavAudio& audio, std::string* error);

// Writes the canonical 44-byte header (the only one the engine's wave input
// skips correctly) and the samples, least significant byte first.
void write_wav(std::ostream& out, const WavAudio& audio);

#endif  // KAVREL_TOOLS_WAVFILE_H
