// Per-block cost of the filter bank, mixture scoring and the MMSE suppressor
// at 16 kHz with 10 ms blocks, and of what ships: the suppressor step with the
// shipped options and model, and the voice-activity chain QIROmfcc -> QIROcms
// -> QIROvad per frame through the pipeline host with the shipped options and
// models. Beside them, when installed, the two front ends a user would
// otherwise pick, on the same blocks of the shipped sample: SpeexDSP's
// preprocessor (denoise and VAD on) and WebRTC's noise suppression with its
// VAD. The closing summary gives each cost as a real-time factor (CPU time /
// audio time), the median over repetitions (--benchmark_repetitions=N), and
// the shipped steps as ratios to the faster peer.
// The "Cold" rows run the same blocks with every cache flushed before each one
// (outside the timing): what a stream at real time meets on a machine whose
// cores go idle between blocks, where the working set has left the caches by
// the time the next block comes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "QIROMMSE_mmse.h"
#include "QIROSpeechRecognition.h"
#include "RecordLayout.h"
#include "RecordType.h"
#include "fbank.h"
#include "gmm.h"
#include "peer_front_ends.h"


namespace {

const int kRate = 16000;
const int kShift = 160;  // 10 ms
const int kFrame = 320;  // 20 ms
const int kChannels = 24;
const double kBlockSeconds = 0.010;
const int kBlocks = 500;

// Five seconds of a tone sweep in white noise, the same for every benchmark.
const std::vector<short>& audio() {
  static const std::vector<short> samples = [] {
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, 1000.0);
    std::vector<short> x(kBlocks * kShift);
    double phase = 0.0;
    for (std::size_t t = 0; t < x.size(); ++t) {
      phase += 6.28318530717959 * (300.0 + 0.02 * t) / kRate;
      x[t] = static_cast<short>(std::lround(5000.0 * std::sin(phase) + noise(rng)));
    }
    return x;
  }();
  return samples;
}

const short* block(int n) { return &audio()[(n % kBlocks) * kShift]; }

const std::string kTop = KAVREL_SOURCE_DIR;

// The shipped sample (three sentences in pink noise), whole 10 ms blocks.
const std::vector<short>& sample() {
  static const std::vector<short> samples = ReadShippedSample(kTop);
  return samples;
}

const short* sample_block(int n) {
  const int blocks = static_cast<int>(sample().size()) / kShift;
  return &sample()[(n % blocks) * kShift];
}

// Value of `Module:Key=` in a shipped module option file.
std::string shipped_option(const std::string& file, const std::string& key) {
  std::ifstream in(kTop + "/data/settings/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
  }
  std::fprintf(stderr, "dsp_bench: no %s in %s\n", key.c_str(), file.c_str());
  std::exit(1);
}

// A random clean-speech model of `mixtures` components, written once.
std::string model_file(int mixtures) {
  const std::string path =
      "/tmp/dsp_bench_" + std::to_string(getpid()) + "_" + std::to_string(mixtures) + ".gmm";
  std::mt19937 rng(mixtures);
  std::uniform_real_distribution<double> mean(2.0, 14.0), variance(0.5, 4.0);
  std::ofstream file(path);
  file << kChannels << "\n" << mixtures << "\n";
  for (int m = 0; m < mixtures; ++m) {
    file << 1.0 / mixtures << "\n";
    for (int i = 0; i < kChannels; ++i) file << mean(rng) << " " << variance(rng) << "\n";
  }
  return path;
}

// Evicts the caches by writing one byte of every line of a buffer larger than them.
class CacheFlusher {
 public:
  void flush() {
    for (std::size_t i = 0; i < buffer_.size(); i += 64) ++buffer_[i];
    benchmark::DoNotOptimize(buffer_.data());
  }

 private:
  std::vector<char> buffer_ = std::vector<char>(64 << 20, 1);
};

// Before a block of a cold row: the caches flushed, outside the timing.
void before_block(benchmark::State& state, CacheFlusher* flusher) {
  if (!flusher) return;
  state.PauseTiming();
  flusher->flush();
  state.ResumeTiming();
}

void report(benchmark::State& state, long allocations) {
  state.counters["allocs/block"] = static_cast<double>(allocations) / state.iterations();
}

// The suppressor's bank: kChannels channels, frames of kFrame samples every kShift.
FbankOptions bench_fbank() {
  FbankOptions options(kChannels);
  options.frame_length_ms = kFrame * 1000.0 / kRate;
  options.frame_shift_ms = kShift * 1000.0 / kRate;
  options.sampling_frequency = kRate;
  return options;
}

void BM_Fbank(benchmark::State& state) {
  const FbankOptions options = bench_fbank();
  FBANK fbank(options, options.CentredZeroPad());
  std::vector<double> frame(kChannels + 1);
  int n = 0;
  for (; n < 50; ++n) {
    fbank.in(block(n));
    while (fbank.outnum() > 0) fbank.out(frame.data());
  }
  const long before = HeapAllocations();
  for (auto _ : state) {
    fbank.in(block(n++));
    while (fbank.outnum() > 0) fbank.out(frame.data());
    benchmark::DoNotOptimize(frame.data());
  }
  report(state, HeapAllocations() - before);
}
BENCHMARK(BM_Fbank)->Unit(benchmark::kMicrosecond);

void BM_GmmScore(benchmark::State& state) {
  const GMM model(model_file(static_cast<int>(state.range(0))));
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> value(0.0, 15.0);
  std::vector<double> x(kChannels * 64);
  for (double& v : x) v = value(rng);
  int n = 0;
  const long before = HeapAllocations();
  for (auto _ : state) {
    benchmark::DoNotOptimize(model.calc_prob(&x[(n++ % 64) * kChannels]));
  }
  report(state, HeapAllocations() - before);
}
BENCHMARK(BM_GmmScore)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

void BM_Mmse(benchmark::State& state) {
  MmseOptions options;
  options.fbank = bench_fbank();
  options.clean_speech_gmm = model_file(static_cast<int>(state.range(0)));
  MMSE mmse(options);
  std::vector<short> out(kShift);
  int n = 0;
  for (; n < 50; ++n) {
    mmse.in(block(n));
    while (mmse.outnum() > 0) mmse.out(out.data());
  }
  const long before = HeapAllocations();
  for (auto _ : state) {
    mmse.in(block(n++));
    while (mmse.outnum() > 0) mmse.out(out.data());
    benchmark::DoNotOptimize(out.data());
  }
  report(state, HeapAllocations() - before);
}
BENCHMARK(BM_Mmse)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

// The suppressor step with the shipped options and clean-speech model; unless `as_shipped`, the
// noise estimate stays fixed after the initial one (NoiseTracking=off) for comparison; with
// `flusher`, the caches are flushed before every block.
void mmse_shipped(benchmark::State& state, bool as_shipped, CacheFlusher* flusher = nullptr) {
  auto number = [](const char* key) {
    return std::stod(shipped_option("mmse_modules.conf", std::string("QIROmmse:") + key));
  };
  MmseOptions options;
  options.fbank.channels = static_cast<int>(number("FilterBankOrder"));
  options.fbank.frame_length_ms = number("FrameLength");
  options.fbank.frame_shift_ms = number("FrameShift");
  options.fbank.sampling_frequency = static_cast<int>(number("SamplingFrequency"));
  options.fbank.high_cutoff = number("CutoffHighFrequency");
  options.fbank.low_cutoff = number("CutoffLowFrequency");
  options.fbank.preemphasis = number("Preemphasis");
  options.initial_noise_ms = static_cast<int>(number("InitialNoiseLength"));
  options.clean_speech_gmm =
      kTop + "/" + shipped_option("mmse_modules.conf", "QIROmmse:CleanSpeechGMM");
  if (options.fbank.WindowShift() != kShift) {
    state.SkipWithError("shipped frame shift is not 10 ms at 16 kHz");
    return;
  }
  options.noise_tracking =
      as_shipped && shipped_option("mmse_modules.conf", "QIROmmse:NoiseTracking") == "on";
  options.noise_update_ms = number("NoiseUpdateInterval");
  MMSE mmse(options);
  std::vector<short> out(kShift);
  int n = 0;
  for (; n < 50; ++n) {
    mmse.in(sample_block(n));
    while (mmse.outnum() > 0) mmse.out(out.data());
  }
  const long before = HeapAllocations();
  for (auto _ : state) {
    before_block(state, flusher);
    mmse.in(sample_block(n++));
    while (mmse.outnum() > 0) mmse.out(out.data());
    benchmark::DoNotOptimize(out.data());
  }
  report(state, HeapAllocations() - before);
}
void BM_MmseShipped(benchmark::State& state) { mmse_shipped(state, true); }
BENCHMARK(BM_MmseShipped)->Unit(benchmark::kMicrosecond);
void BM_MmseShippedFixedNoise(benchmark::State& state) { mmse_shipped(state, false); }
BENCHMARK(BM_MmseShippedFixedNoise)->Unit(benchmark::kMicrosecond);
void BM_MmseShippedCold(benchmark::State& state) {
  CacheFlusher flusher;
  mmse_shipped(state, true, &flusher);
}
BENCHMARK(BM_MmseShippedCold)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The voice-activity chain per 10 ms record through the pipeline host, with the shipped module
// options and models: frame-sync records in, feature records and marks out. With `flusher`, the
// caches are flushed before every record.
void vad_chain_shipped(benchmark::State& state, CacheFlusher* flusher) {
  if (chdir(kTop.c_str()) != 0) {
    state.SkipWithError("no source directory");
    return;
  }
  using namespace record;
  constexpr int kRecord = 4 + 2 * kShift;
  constexpr int kOut = 4 + 4 * 25;
  QIROSpeechRecognition host;
  if (host.Initialize({1, 2, 3}, kFrameSync, kFrameSync, "data/settings/vad_modules.conf", "", "",
                      false, false, {}) != 0) {
    state.SkipWithError("initialisation failed");
    return;
  }
  const int blocks = static_cast<int>(sample().size()) / kShift;
  std::vector<char> records(static_cast<std::size_t>(blocks) * kRecord, 0);
  for (int b = 0; b < blocks; ++b) {
    std::memcpy(&records[static_cast<std::size_t>(b) * kRecord + 4], sample_block(b), 2 * kShift);
  }
  char tof[kRecord] = {};
  std::memcpy(tof, &kRecordTof, 4);
  host.SetInputData(kRecord, tof);
  char out[kOut];
  std::string text;
  int n = 0;
  auto feed = [&] {
    host.SetInputData(kRecord, &records[static_cast<std::size_t>(n++ % blocks) * kRecord]);
    while (host.GetOutputData(kOut, out, text) == 0) benchmark::DoNotOptimize(out);
  };
  // Past the first utterance and the filling of the mean-normalisation window.
  while (n < 2 * blocks) feed();
  const long before = HeapAllocations();
  for (auto _ : state) {
    before_block(state, flusher);
    feed();
  }
  report(state, HeapAllocations() - before);
}
void BM_VadChainShipped(benchmark::State& state) { vad_chain_shipped(state, nullptr); }
BENCHMARK(BM_VadChainShipped)->Unit(benchmark::kMicrosecond);
void BM_VadChainShippedCold(benchmark::State& state) {
  CacheFlusher flusher;
  vad_chain_shipped(state, &flusher);
}
BENCHMARK(BM_VadChainShippedCold)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// A peer on one block per iteration: `input` gives the n-th block; with `flusher`, the caches are
// flushed before every block.
void PeerBlocks(benchmark::State& state, PeerFrontEnd::Kind kind, const short* (*input)(int),
                CacheFlusher* flusher = nullptr) {
  const std::unique_ptr<PeerFrontEnd> peer = PeerFrontEnd::make(kind);
  if (!peer) {
    state.SkipWithError("peer not installed");
    return;
  }
  int n = 0;
  const long before = HeapAllocations();
  for (auto _ : state) {
    before_block(state, flusher);
    benchmark::DoNotOptimize(peer->process(input(n++)));
    benchmark::DoNotOptimize(peer->output());
  }
  report(state, HeapAllocations() - before);
}

// With VAD on, on the shipped sample's blocks; denoise alone on the tone sweep.
void BM_SpeexDenoiseVad(benchmark::State& state) {
  PeerBlocks(state, PeerFrontEnd::kSpeexDenoiseVad, sample_block);
}
BENCHMARK(BM_SpeexDenoiseVad)->Unit(benchmark::kMicrosecond);
void BM_SpeexDenoiseVadCold(benchmark::State& state) {
  CacheFlusher flusher;
  PeerBlocks(state, PeerFrontEnd::kSpeexDenoiseVad, sample_block, &flusher);
}
BENCHMARK(BM_SpeexDenoiseVadCold)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_SpeexPreprocessDenoise(benchmark::State& state) {
  PeerBlocks(state, PeerFrontEnd::kSpeexDenoise, block);
}
BENCHMARK(BM_SpeexPreprocessDenoise)->Unit(benchmark::kMicrosecond);

void BM_WebrtcNoiseSuppression(benchmark::State& state) {
  PeerBlocks(state, PeerFrontEnd::kWebrtcNs, block);
}
BENCHMARK(BM_WebrtcNoiseSuppression)->Unit(benchmark::kMicrosecond);

void BM_WebrtcNsVad(benchmark::State& state) {
  PeerBlocks(state, PeerFrontEnd::kWebrtcNsVad, sample_block);
}
BENCHMARK(BM_WebrtcNsVad)->Unit(benchmark::kMicrosecond);
void BM_WebrtcNsVadCold(benchmark::State& state) {
  CacheFlusher flusher;
  PeerBlocks(state, PeerFrontEnd::kWebrtcNsVad, sample_block, &flusher);
}
BENCHMARK(BM_WebrtcNsVadCold)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// Console output as usual; the per-block CPU time of every repetition is kept, and the closing
// summary gives the median over the repetitions (the machine is shared: one figure is noisy).
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      // Keyed by function and arguments: a fixed iteration count does not rename a row.
      const auto& name = run.run_name;
      times_[name.function_name + (name.args.empty() ? "" : "/" + name.args)].push_back(
          run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit));
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void summary() {
    for (auto& entry : times_) {
      std::vector<double>& t = entry.second;
      std::sort(t.begin(), t.end());
      const std::size_t h = t.size() / 2;
      seconds_[entry.first] = t.size() % 2 ? t[h] : (t[h - 1] + t[h]) / 2;
    }
    std::printf("\n%-32s %12s %16s   (median of the repetitions)\n", "per 10 ms block", "CPU us",
                "real-time factor");
    for (const auto& entry : seconds_) {
      std::printf("%-32s %12.2f %16.5f\n", entry.first.c_str(), entry.second * 1e6,
                  entry.second / kBlockSeconds);
    }
    const auto ours = seconds_.find("BM_Mmse/64");
    if (ours != seconds_.end()) {
      for (const char* peer : {"BM_SpeexPreprocessDenoise", "BM_WebrtcNoiseSuppression"}) {
        const auto it = seconds_.find(peer);
        if (it == seconds_.end()) continue;
        std::printf("MMSE (64 mixtures) / %s = %.2f\n", peer + 3, ours->second / it->second);
      }
    }
    // What ships, against the faster of the two peers with denoise and VAD on; then the same
    // with the caches flushed before every block, both sides.
    const Row warm[] = {{"BM_MmseShipped", "suppressor step (shipped)", 0.5},
                        {"BM_MmseShippedFixedNoise", "suppressor step, noise fixed", 0.5},
                        {"BM_VadChainShipped", "voice-activity chain (shipped)", 0.25}};
    compare("", {"BM_SpeexDenoiseVad", "BM_WebrtcNsVad"}, warm);
    const Row cold[] = {{"BM_MmseShippedCold", "suppressor step (shipped)", 0},
                        {"BM_VadChainShippedCold", "voice-activity chain (shipped)", 0}};
    compare(", caches flushed before every block", {"BM_SpeexDenoiseVadCold", "BM_WebrtcNsVadCold"},
            cold);
  }

 private:
  struct Row {
    const char* name;
    const char* label;
    double goal;  // 0: none
  };

  // Each row that ran, as a ratio to the faster of the two peers (when either ran).
  template <std::size_t N>
  void compare(const char* condition, const std::array<const char*, 2>& peers,
               const Row (&rows)[N]) const {
    const char* faster = nullptr;
    for (const char* peer : peers) {
      const auto it = seconds_.find(peer);
      if (it != seconds_.end() && (!faster || it->second < seconds_.at(faster))) faster = peer;
    }
    if (!faster) return;
    std::printf("\nfaster peer (denoise + VAD%s): %s, %.2f us\n", condition, faster + 3,
                seconds_.at(faster) * 1e6);
    for (const Row& row : rows) {
      const auto it = seconds_.find(row.name);
      if (it == seconds_.end()) continue;
      const double ratio = it->second / seconds_.at(faster);
      std::printf("%-32s %.2f x faster peer", row.label, ratio);
      if (row.goal > 0) {
        std::printf(" (goal <= %.2f: %s)", row.goal, ratio <= row.goal ? "met" : "not met");
      }
      std::printf("\n");
    }
  }

  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  collector.summary();
  benchmark::Shutdown();
  return 0;
}
