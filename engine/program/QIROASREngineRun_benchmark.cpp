// Real-time factor of the whole noise-suppression engine on 10 minutes of
// 16 kHz audio read from a file, next to the suppressor's own cost per block:
// the difference is what the event store, host and channels add.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "KavrelRunBenchmark.h"
#include "QIROMMSE_mmse.h"
#include "RecordLayout.h"
#include "RecordType.h"

namespace {

constexpr int kSamples = 160;           // 10 ms at 16 kHz
constexpr int kTenMinutes = 60 * 1000;  // records of 10 ms
const std::string kModel = std::string(KAVREL_SOURCE_DIR) + "/data/models/clean_speech_80ch.gmm";
constexpr int kChannels = 80;  // as the shipped module options

void FillBlock(int n, short* samples) {
  for (int i = 0; i < kSamples; ++i) {
    const long long t = static_cast<long long>(n) * kSamples + i;
    samples[i] = static_cast<short>(3000 * std::sin(0.07 * t) + (t * 7919 % 301) - 150);
  }
}

void BM_MmseBlock(benchmark::State& state) {
  MmseOptions options;  // 20 ms frames every 10 ms at 16 kHz, 100 ms of initial noise
  options.fbank.channels = kChannels;
  options.clean_speech_gmm = kModel;
  MMSE mmse(options);
  std::vector<short> blocks(1000 * kSamples);
  for (int n = 0; n < 1000; ++n) FillBlock(n, &blocks[n * kSamples]);
  short out[kSamples];
  int n = 0;
  for (auto _ : state) {
    mmse.in(&blocks[(n++ % 1000) * kSamples]);
    while (mmse.outnum() > 0) mmse.out(out);
    benchmark::DoNotOptimize(out);
  }
  state.counters["rtf"] = benchmark::Counter(
      0.01, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MmseBlock)->UseRealTime();

// Writes the settings, module options and a frame-sync input of ten minutes.
std::string PrepareEngineRun() {
  const std::string base = "/tmp/kavrel_rtf_" + std::to_string(getpid());
  std::ofstream(base + ".conf") << "QIROmmse:FilterBankOrder=" << kChannels
                                << "\nQIROmmse:CleanSpeechGMM=" << kModel << "\n";
  std::ofstream(base + ".ini") << "inputFormat=FrameSync\ninputByteOrder=Little\n"
                                  "outputFormat=FrameSync\noutputByteOrder=Little\n"
                                  "inputFd="
                               << base << ".in\noutputFd=" << base
                               << ".out\nSignalProcessingConfigFile=" << base
                               << ".conf\nModuleRoutingTable=QIROmmse\n";
  std::ofstream input(base + ".in", std::ios::binary);
  char record[record::FrameSyncRecordSize(sizeof(short), kSamples)];
  const int32_t codes[] = {record::kRecordTof, record::kRecordStart, record::kRecordEnd,
                           record::kRecordEof};
  std::memset(record, 0, sizeof record);
  for (int c = 0; c < 2; ++c)
    input.write(reinterpret_cast<const char*>(&codes[c]), 4).write(record + 4, 2 * kSamples);
  const int32_t data = record::kRecordData;
  std::memcpy(record, &data, 4);
  for (int n = 0; n < kTenMinutes; ++n) {
    FillBlock(n, reinterpret_cast<short*>(record + 4));
    input.write(record, sizeof record);
  }
  std::memset(record, 0, sizeof record);
  for (int c = 2; c < 4; ++c)
    input.write(reinterpret_cast<const char*>(&codes[c]), 4).write(record + 4, 2 * kSamples);
  return base;
}

void BM_KavrelTenMinutesFromFile(benchmark::State& state) {
  const std::string base = PrepareEngineRun();
  TimeKavrelRuns(state, base + ".ini", ".", kTenMinutes / 100.0);
  for (const char* suffix : {".ini", ".conf", ".in", ".out"}) std::remove((base + suffix).c_str());
}
BENCHMARK(BM_KavrelTenMinutesFromFile)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

}  // namespace
