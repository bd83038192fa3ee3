/*
 * Starts one child process per benchmark iteration, waits for it to end and marks the benchmark as
 * failed unless that child exited with status 0.
 */
#include "KavrelRunBenchmark.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

void TimeKavrelRuns(benchmark::State& state, const std::string& settings,
                    const std::string& workdir, double audio_seconds) {
  const std::string binary = std::string(KAVREL_BINARY_DIR) + "/engine/Kavrel";
  for (auto _ : state) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(workdir.c_str()) != 0 || !std::freopen("/dev/null", "w", stderr)) _exit(127);
      execl(binary.c_str(), binary.c_str(), settings.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("Kavrel failed");
  }
  // The rate is inverted to time / (iterations * audio_seconds): three runs over 600 s of audio
  // that take 18 s give 0.01.
  state.counters["rtf"] = benchmark::Counter(
      audio_seconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
