// Runs another project's noise suppressor or voice-activity detector on a WAV
// file, 10 ms at a time, so the quality report can put them beside the engine
// on the same items: SpeexDSP's preprocessor (denoise on, its defaults),
// WebRTC's noise suppressor (its default level) and WebRTC's voice-activity
// detector (its default likelihood).
#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "WavFile.h"

namespace {

const char kUsage[] =
    "usage: peer-run speex-ns IN.wav OUT.wav\n"
    "       peer-run webrtc-ns IN.wav OUT.wav\n"
    "       peer-run webrtc-vad IN.wav OUT.txt\n"
    "  *-ns   writes the suppressed audio (as long as the input)\n"
    "  *-vad  writes one character per 10 ms frame, 1 speech, 0 not, on one line\n"
    "  IN must be 16-bit mono at 8, 16 or 32 kHz; a last partial frame is zero-padded\n";

// Calls process(block) for every 10 ms block of the signal, in place.
template <typename Process>
void for_each_block(std::vector<short>& samples, int block, Process process) {
  // Each block passes through a buffer of full length, so `process` can read and write `block`
  // samples even at the end of the signal.
  std::vector<short> buffer(block);
  for (std::size_t at = 0; at < samples.size(); at += block) {
    const std::size_t n = std::min<std::size_t>(block, samples.size() - at);
    std::fill(buffer.begin(), buffer.end(), 0);
    std::copy_n(samples.begin() + at, n, buffer.begin());
    process(buffer.data());
    // Only the `n` real samples go back, which keeps the signal at its length: with blocks of 160,
    // a signal of 400 samples ends in a block of 80 samples and 80 zeros, and 80 are copied back.
    std::copy_n(buffer.begin(), n, samples.begin() + at);
  }
}

// One state serves the whole signal, because the suppressor adapts from block to block; the blocks
// must therefore go in order. The state is a C object and is released by hand.
void speex_suppress(WavAudio& audio, int block) {
  SpeexPreprocessState* state = speex_preprocess_state_init(block, audio.sampling_frequency);
  // The control call takes its value through a pointer, hence the variable.
  int on = 1;
  speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_DENOISE, &on);
  for_each_block(audio.samples, block, [&](short* b) { speex_preprocess_run(state, b); });
  speex_preprocess_state_destroy(state);
}

// Create returns a raw pointer that the caller owns; the unique_ptr deletes it when the run ends.
std::unique_ptr<webrtc::AudioProcessing> webrtc_processor() {
  return std::unique_ptr<webrtc::AudioProcessing>(webrtc::AudioProcessing::Create());
}

// Runs one WebRTC processing stream over the audio; after(frame) sees every
// processed block.
template <typename After>
bool webrtc_run(webrtc::AudioProcessing& apm, WavAudio& audio, int block, After after) {
  // One frame is reused for the whole signal; its rate, channel count and length stay fixed while
  // the samples change.
  webrtc::AudioFrame frame;
  frame.sample_rate_hz_ = audio.sampling_frequency;
  frame.num_channels_ = 1;
  frame.samples_per_channel_ = block;
  bool ok = true;
  for_each_block(audio.samples, block, [&](short* b) {
    std::copy_n(b, block, frame.data_);
    // A failed block is remembered but does not stop the loop, so `after` still runs once per
    // block and the caller learns of the failure at the end.
    if (apm.ProcessStream(&frame) != webrtc::AudioProcessing::kNoError) ok = false;
    std::copy_n(frame.data_, block, b);
    after(apm);
  });
  return ok;
}

// Replaces the samples of `audio` with the processed ones; there is nothing more to collect per
// block.
bool webrtc_suppress(WavAudio& audio, int block) {
  auto apm = webrtc_processor();
  apm->noise_suppression()->Enable(true);
  return webrtc_run(*apm, audio, block, [](webrtc::AudioProcessing&) {});
}

// Takes the audio by value, since webrtc_run writes its output back into the samples and the
// caller's copy should not change.
bool webrtc_detect(WavAudio audio, int block, std::string* decisions) {
  auto apm = webrtc_processor();
  apm->voice_detection()->Enable(true);
  return webrtc_run(*apm, audio, block, [&](webrtc::AudioProcessing& a) {
    // The detector's answer belongs to the block just processed, so it is read before the next one
    // goes in. A signal of 2.5 blocks gives three characters.
    decisions->push_back(a.voice_detection()->stream_has_voice() ? '1' : '0');
  });
}

int fail(const std::string& message) {
  std::fprintf(stderr, "peer-run: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // The mode is checked before any file is opened, so a misspelt one cannot empty the output file.
  const std::string mode = argv[1];
  if (mode != "speex-ns" && mode != "webrtc-ns" && mode != "webrtc-vad") {
    std::fputs(kUsage, stderr);
    return 2;
  }
  WavAudio audio;
  std::string error;
  if (!read_wav_file(argv[2], audio, &error)) return fail(std::string(argv[2]) + ": " + error);
  const int rate = audio.sampling_frequency;
  if (rate != 8000 && rate != 16000 && rate != 32000) {
    return fail(std::string(argv[2]) + ": sampling frequency " + std::to_string(rate));
  }
  // 10 ms of samples: 80 at 8 kHz, 160 at 16 kHz, 320 at 32 kHz.
  const int block = rate / 100;

  std::ofstream out(argv[3], std::ios::binary);
  if (!out) return fail(std::string("cannot write ") + argv[3]);
  if (mode == "webrtc-vad") {
    std::string decisions;
    if (!webrtc_detect(audio, block, &decisions)) return fail("WebRTC processing failed");
    out << decisions << '\n';
  } else {
    if (mode == "speex-ns")
      speex_suppress(audio, block);
    else if (!webrtc_suppress(audio, block))
      return fail("WebRTC processing failed");
    write_wav(out, audio);
  }
  // Closing writes out what is still buffered, so a full disk may show only now; the stream is
  // tested after it.
  out.close();
  if (!out) return fail(std::string("cannot write ") + argv[3]);
  return 0;
}
