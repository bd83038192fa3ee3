#ifndef KAVREL_KAVRELRUNBENCHMARK_H_
#define KAVREL_KAVRELRUNBENCHMARK_H_

#include <benchmark/benchmark.h>

#include <string>

// For the benchmarks of whole engine runs: each iteration runs the built
// Kavrel on `settings`, started in `workdir` with standard error discarded,
// and the "rtf" counter reports seconds of processing per second of audio.
void TimeKavrelRuns(benchmark::State& state, const std::string& settings,
                    const std::string& workdir, double audio_seconds);

#endif  // KAVREL_KAVRELRUNBENCHMARK_H_
