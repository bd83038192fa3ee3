// Per-block cost of the filter bank, mixture scoring and the whole MMSE
// suppressor at 16 kHz with 10 ms blocks, beside the two suppressors a user
// would otherwise pick, when they are installed. The closing summary gives
// each cost as a real-time factor (CPU time / audio time), the lowest over
// repetitions, and the ratio of our suppressor to each peer.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "QIROMMSE_mmse.h"
#include "fbank.h"
#include "gmm.h"

#ifdef KAVREL_HAVE_SPEEXDSP
#include <speex/speex_preprocess.h>
#endif
#ifdef KAVREL_HAVE_WEBRTC_NS
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>
#endif

namespace {

const int kRate = 16000;
const int kShift = 160;  // 10 ms
const int kFrame = 320;  // 20 ms
const int kChannels = 24;
// Equals kShift / kRate, 160 / 16000 s; the real-time factors divide by it, so the three have to
// change together.
const double kBlockSeconds = 0.010;
const int kBlocks = 500;

// Five seconds of a tone sweep in white noise, the same for every benchmark.
const std::vector<short>& audio() {
  // Built on the first call and only returned afterwards; the fixed seed gives the same samples in
  // each run with the same standard library.
  static const std::vector<short> samples = [] {
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, 1000.0);
    std::vector<short> x(kBlocks * kShift);
    double phase = 0.0;
    for (std::size_t t = 0; t < x.size(); ++t) {
      // The phase is accumulated rather than computed from t, so it stays continuous while the
      // frequency climbs from 300 Hz to about 1900 Hz at sample 80000.
      phase += 6.28318530717959 * (300.0 + 0.02 * t) / kRate;
      x[t] = static_cast<short>(std::lround(5000.0 * std::sin(phase) + noise(rng)));
    }
    return x;
  }();
  return samples;
}

// Block n of the signal repeated end to end: n = 500 gives block 0 again, n = 503 block 3. The
// pointer goes into the shared samples, with kShift of them readable; n must not be negative.
const short* block(int n) { return &audio()[(n % kBlocks) * kShift]; }

// A random clean-speech model of `mixtures` components, written once.
std::string model_file(int mixtures) {
  const std::string path =
      "/tmp/dsp_bench_" + std::to_string(getpid()) + "_" + std::to_string(mixtures) + ".gmm";
  // Seeded by the size, so a repeated call rewrites the same file with the same model.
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

// Call it after the timing loop, when iterations() holds the final count; `allocations` is the
// total over that loop.
void report(benchmark::State& state, long allocations) {
  state.counters["allocs/block"] = static_cast<double>(allocations) / state.iterations();
}

void BM_Fbank(benchmark::State& state) {
  FBANK fbank(kChannels, (kFrame - kShift) / 2, kFrame, kShift, kRate, 0.0, 8000.0, 0.98);
  std::vector<double> frame(kChannels + 1);
  int n = 0;
  // Half a second goes through untimed, so that what happens only at the start stays out of both
  // the time and the allocation count. n runs on into the timed loop, which keeps the signal
  // continuous.
  for (; n < 50; ++n) {
    fbank.in(block(n));
    while (fbank.outnum() > 0) fbank.out(frame.data());
  }
  const long before = HeapAllocations();
  for (auto _ : state) {
    // All output is drained after each block, so no backlog builds up from one iteration to the
    // next.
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
  // 64 random vectors used in turn, so that successive calls score different input.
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
  MMSE mmse(kChannels, kFrame, kShift, kRate, 0.0, 8000.0, 0.98, 10,
            model_file(static_cast<int>(state.range(0))));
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

#ifdef KAVREL_HAVE_SPEEXDSP
void BM_SpeexPreprocessDenoise(benchmark::State& state) {
  SpeexPreprocessState* st = speex_preprocess_state_init(kShift, kRate);
  int on = 1;
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
  std::vector<short> frame(kShift);
  int n = 0;
  const long before = HeapAllocations();
  for (auto _ : state) {
    const short* b = block(n++);
    // speex_preprocess_run works in place; without the copy it would overwrite the shared samples,
    // and later passes would get audio already denoised. The copy is part of the measured time.
    std::copy(b, b + kShift, frame.begin());
    speex_preprocess_run(st, frame.data());
    benchmark::DoNotOptimize(frame.data());
  }
  report(state, HeapAllocations() - before);
  speex_preprocess_state_destroy(st);
}
BENCHMARK(BM_SpeexPreprocessDenoise)->Unit(benchmark::kMicrosecond);
#endif

#ifdef KAVREL_HAVE_WEBRTC_NS
void BM_WebrtcNoiseSuppression(benchmark::State& state) {
  webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create();
  apm->noise_suppression()->Enable(true);
  webrtc::AudioFrame frame;
  frame.sample_rate_hz_ = kRate;
  frame.num_channels_ = 1;
  frame.samples_per_channel_ = kShift;
  int n = 0;
  const long before = HeapAllocations();
  for (auto _ : state) {
    const short* b = block(n++);
    // Copied for the same reason as above: the result comes back in the frame.
    std::copy(b, b + kShift, frame.data_);
    apm->ProcessStream(&frame);
    benchmark::DoNotOptimize(frame.data_);
  }
  report(state, HeapAllocations() - before);
  delete apm;
}
BENCHMARK(BM_WebrtcNoiseSuppression)->Unit(benchmark::kMicrosecond);
#endif

// Console output as usual; the lowest per-block CPU time of every benchmark
// over its repetitions is kept for the closing real-time factors.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Aggregates such as mean and median, and failed runs, would distort the minimum.
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      // The adjusted time is per iteration in the run's own unit: 25 us becomes 25 / 1e6 = 2.5e-5
      // s.
      const double seconds =
          run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      const auto it = seconds_.find(run.benchmark_name());
      if (it == seconds_.end() || seconds < it->second) seconds_[run.benchmark_name()] = seconds;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Goes through the map in name order, so BM_GmmScore/256 comes before BM_GmmScore/64. A cost of
  // 25 us prints as a factor of 0.00250.
  void summary() const {
    std::printf("\n%-32s %12s %16s\n", "per 10 ms block", "CPU us", "real-time factor");
    for (const auto& entry : seconds_) {
      std::printf("%-32s %12.2f %16.5f\n", entry.first.c_str(), entry.second * 1e6,
                  entry.second / kBlockSeconds);
    }
    // A name filter can leave this run or a peer out; the ratios that need it are then skipped.
    const auto ours = seconds_.find("BM_Mmse/64");
    if (ours == seconds_.end()) return;
    for (const char* peer : {"BM_SpeexPreprocessDenoise", "BM_WebrtcNoiseSuppression"}) {
      const auto it = seconds_.find(peer);
      if (it == seconds_.end()) continue;
      // peer + 3 skips the "BM_" prefix; a ratio above 1 means that MMSE takes more CPU time than
      // the peer.
      std::printf("MMSE (64 mixtures) / %s = %.2f\n", peer + 3, ours->second / it->second);
    }
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has taken out the flags it knows, so whatever is left is a mistake in the command
  // line.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  collector.summary();
  benchmark::Shutdown();
  return 0;
}
