/*
 * Puts the SpeexDSP and WebRTC noise suppressors behind one block-by-block interface, each
 * compiled in only when its macro is defined. process() copies the block into the object's own
 * buffer and the library works on it there, so output() points at the latest result and the next
 * call overwrites it. A reader for the sample recording supplies audio cut to whole blocks.
 */
#include "peer_front_ends.h"

#include <algorithm>
#include <fstream>

#ifdef KAVREL_HAVE_SPEEXDSP
#include <speex/speex_preprocess.h>
#endif
#ifdef KAVREL_HAVE_WEBRTC_NS
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>
#endif

namespace {

#ifdef KAVREL_HAVE_SPEEXDSP
class SpeexPreprocessor : public PeerFrontEnd {
 public:
  explicit SpeexPreprocessor(bool vad) : state_(speex_preprocess_state_init(kBlock, kRate)) {
    int on = 1;
    speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_DENOISE, &on);
    if (vad) speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_VAD, &on);
  }
  ~SpeexPreprocessor() override { speex_preprocess_state_destroy(state_); }
  // The object owns the raw state, and a copy would destroy it a second time.
  SpeexPreprocessor(const SpeexPreprocessor&) = delete;
  SpeexPreprocessor& operator=(const SpeexPreprocessor&) = delete;

  bool process(const short* block) override {
    std::copy(block, block + kBlock, frame_);
    // The library overwrites frame_ in place. Its return value tells voice from noise only when
    // VAD was switched on.
    return speex_preprocess_run(state_, frame_) != 0;
  }
  const short* output() const override { return frame_; }

 private:
  SpeexPreprocessState* state_;
  short frame_[kBlock] = {};
};
#endif

#ifdef KAVREL_HAVE_WEBRTC_NS
class WebrtcNoiseSuppression : public PeerFrontEnd {
 public:
  explicit WebrtcNoiseSuppression(bool vad) : apm_(webrtc::AudioProcessing::Create()), vad_(vad) {
    apm_->noise_suppression()->Enable(true);
    if (vad) apm_->voice_detection()->Enable(true);
    // The format is set once, since process() replaces only the samples. WebRTC works on 10 ms at
    // a time, so kBlock has to be kRate / 100.
    frame_.sample_rate_hz_ = kRate;
    frame_.num_channels_ = 1;
    frame_.samples_per_channel_ = kBlock;
  }
  ~WebrtcNoiseSuppression() override { delete apm_; }
  WebrtcNoiseSuppression(const WebrtcNoiseSuppression&) = delete;
  WebrtcNoiseSuppression& operator=(const WebrtcNoiseSuppression&) = delete;

  bool process(const short* block) override {
    std::copy(block, block + kBlock, frame_.data_);
    apm_->ProcessStream(&frame_);
    // The voice decision belongs to the frame just processed, so it is read after ProcessStream;
    // without VAD the result is false.
    return vad_ && apm_->voice_detection()->stream_has_voice();
  }
  const short* output() const override { return frame_.data_; }

 private:
  webrtc::AudioProcessing* apm_;
  bool vad_;
  webrtc::AudioFrame frame_;
};
#endif

}  // namespace

std::unique_ptr<PeerFrontEnd> PeerFrontEnd::make(Kind kind) {
  switch (kind) {
#ifdef KAVREL_HAVE_SPEEXDSP
    case kSpeexDenoise:
    case kSpeexDenoiseVad:
      return std::make_unique<SpeexPreprocessor>(kind == kSpeexDenoiseVad);
#endif
#ifdef KAVREL_HAVE_WEBRTC_NS
    case kWebrtcNs:
    case kWebrtcNsVad:
      return std::make_unique<WebrtcNoiseSuppression>(kind == kWebrtcNsVad);
#endif
    default:
      // Kinds whose library is not built in also end here, so callers have to check for null.
      return nullptr;
  }
}

// Independent of the build macros: a kind that make() cannot create still has its name.
const char* PeerFrontEnd::name(Kind kind) {
  switch (kind) {
    case kSpeexDenoise:
      return "SpeexDSP preprocessor, denoise";
    case kSpeexDenoiseVad:
      return "SpeexDSP preprocessor, denoise + VAD";
    case kWebrtcNs:
      return "WebRTC noise suppression";
    case kWebrtcNsVad:
      return "WebRTC noise suppression + VAD";
  }
  return "";
}

std::vector<short> ReadShippedSample(const std::string& top) {
  std::ifstream file(top + "/data/samples/sample.wav", std::ios::binary);
  file.seekg(44);  // plain 16-bit mono PCM header
  std::vector<short> x;
  short v = 0;
  while (file.read(reinterpret_cast<char*>(&v), sizeof v)) x.push_back(v);
  // Integer division drops a partial last block: with blocks of 160, 1000 samples become 960. A
  // file that cannot be opened gives an empty vector.
  x.resize(x.size() / PeerFrontEnd::kBlock * PeerFrontEnd::kBlock);
  return x;
}
