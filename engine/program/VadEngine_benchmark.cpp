// Cost of the voice-activity chain QIROmfcc -> QIROcms -> QIROvad with the
// shipped module options: per 10 ms record through the pipeline host, and the
// real-time factor of the whole Kavrel process on 10 minutes read from a file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "KavrelRunBenchmark.h"
#include "QIROSpeechRecognition.h"
#include "RecordLayout.h"
#include "RecordType.h"

namespace {

using record::kFrameSync;
using record::kRecordEof;
using record::kRecordTof;

constexpr int kSamples = 160;  // 10 ms at 16 kHz
constexpr int kRecord = 4 + 2 * kSamples;
constexpr int kOutRecord = 4 + 4 * 25;
constexpr int kTenMinutes = 60 * 1000;  // records of 10 ms

// Record n: 30 s cycles of 2 s of quiet noise and a loud modulated tone, so
// that utterance marks are written.
void FillRecord(int n, char* record) {
  const int32_t code = 0;
  std::memcpy(record, &code, 4);
  short samples[kSamples];
  const bool loud = n % 300 >= 200;
  for (int i = 0; i < kSamples; ++i) {
    const long long t = static_cast<long long>(n) * kSamples + i;
    const double noise = static_cast<double>(t * 7919 % 61) - 30;
    samples[i] =
        static_cast<short>(noise + (loud ? 6000 * std::sin(0.12 * t + std::sin(0.001 * t)) : 0.0));
  }
  std::memcpy(record + 4, samples, sizeof samples);
}

void BM_VadChainPerRecord(benchmark::State& state) {
  if (chdir(KAVREL_SOURCE_DIR) != 0) state.SkipWithError("no source directory");
  QIROSpeechRecognition host;
  if (host.Initialize({1, 2, 3}, kFrameSync, kFrameSync, "data/settings/vad_modules.conf", "", "",
                      false, false, {}) != 0) {
    state.SkipWithError("initialisation failed");
    return;
  }
  std::vector<char> records(1000 * kRecord);
  for (int n = 0; n < 1000; ++n) FillRecord(n, &records[n * kRecord]);
  char tof[kRecord] = {};
  const int32_t tofCode = kRecordTof;
  std::memcpy(tof, &tofCode, 4);
  host.SetInputData(kRecord, tof);
  char out[kOutRecord];
  std::string text;
  int n = 0;
  auto feed = [&] {
    host.SetInputData(kRecord, &records[(n++ % 1000) * kRecord]);
    while (host.GetOutputData(kOutRecord, out, text) == 0) benchmark::DoNotOptimize(out);
  };
  // Past the first utterance and the filling of the mean-normalisation window.
  while (n < 1000) feed();
  const long before = HeapAllocations();
  for (auto _ : state) feed();
  state.counters["allocs/record"] =
      static_cast<double>(HeapAllocations() - before) / state.iterations();
  state.counters["rtf"] = benchmark::Counter(
      0.01, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VadChainPerRecord)->UseRealTime();

// Writes the settings and a frame-sync input of ten minutes; returns the base path.
std::string PrepareEngineRun() {
  const std::string base = "/tmp/kavrel_vad_rtf_" + std::to_string(getpid());
  std::ofstream(base + ".ini") << "inputFormat=FrameSync\ninputByteOrder=Little\n"
                                  "outputFormat=FrameSync\noutputByteOrder=Little\n"
                                  "inputFd="
                               << base << ".in\noutputFd=" << base
                               << ".out\nSignalProcessingConfigFile=" << KAVREL_SOURCE_DIR
                               << "/data/settings/vad_modules.conf\n"
                                  "ModuleRoutingTable=QIROmfcc,QIROcms,QIROvad\n";
  std::ofstream input(base + ".in", std::ios::binary);
  char record[kRecord] = {};
  const int32_t tof = kRecordTof, eof = kRecordEof;
  input.write(reinterpret_cast<const char*>(&tof), 4).write(record + 4, kRecord - 4);
  for (int n = 0; n < kTenMinutes; ++n) {
    FillRecord(n, record);
    input.write(record, kRecord);
  }
  std::memset(record, 0, sizeof record);
  input.write(reinterpret_cast<const char*>(&eof), 4).write(record + 4, kRecord - 4);
  return base;
}

void BM_VadKavrelTenMinutesFromFile(benchmark::State& state) {
  const std::string base = PrepareEngineRun();
  // The relative model paths of the module options hold from the source directory.
  TimeKavrelRuns(state, base + ".ini", KAVREL_SOURCE_DIR, kTenMinutes / 100.0);
  for (const char* suffix : {".ini", ".in", ".out"}) std::remove((base + suffix).c_str());
}
BENCHMARK(BM_VadKavrelTenMinutesFromFile)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

}  // namespace
