#ifndef KAVREL_DSP_PEER_FRONT_ENDS_H
#define KAVREL_DSP_PEER_FRONT_ENDS_H

#include <memory>
#include <string>
#include <vector>

// The two front ends a user would otherwise pick, set up one way for every
// benchmark that compares our cost with theirs: SpeexDSP's preprocessor and
// WebRTC's noise suppression, each with or without its voice-activity
// decision, on 10 ms blocks of 16 kHz 16-bit mono. Built into the benchmarks
// only; a peer that is not installed is simply not made.
class PeerFrontEnd {
 public:
  static constexpr int kRate = 16000;
  static constexpr int kBlock = 160;  // 10 ms

  enum Kind {
    kSpeexDenoise,     // SpeexDSP preprocessor, denoise on
    kSpeexDenoiseVad,  // SpeexDSP preprocessor, denoise and VAD on
    kWebrtcNs,         // WebRTC noise suppression
    kWebrtcNsVad,      // WebRTC noise suppression and its VAD
  };

  // Null when that peer is not installed.
  static std::unique_ptr<PeerFrontEnd> make(Kind kind);
  static const char* name(Kind kind);

  virtual ~PeerFrontEnd() = default;
  // Processes a copy of kBlock samples, as a caller keeping its input would;
  // returns the voice-activity decision (false without VAD).
  virtual bool process(const short* block) = 0;
  // The last processed block.
  virtual const short* output() const = 0;
};

// The input every such comparison feeds both sides: the shipped sample
// (data/samples/sample.wav below top, plain 16-bit mono PCM) cut to whole
// kBlock blocks; empty when it cannot be read.
std::vector<short> ReadShippedSample(const std::string& top);

#endif  // KAVREL_DSP_PEER_FRONT_ENDS_H
