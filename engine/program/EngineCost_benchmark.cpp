// CPU cost of both shipped engine processes per second of audio, beside the two peers' denoise
// and VAD on the same audio: the shipped sample repeated to over five minutes, as frame-sync
// records. The noise-suppression engine reads the records from a file and writes its output to
// another; the voice-activity engine reads that output, as the bridge chains them. Each engine's
// cost is the CPU time (user + system) of the whole Kavrel process, start-up included; the
// peers' is the CPU time of their processing loop in this process. Every figure is the median
// over the repetitions (--repetitions=N, default 5), all measured in the same run, the programs
// taking turns within each repetition.
// --baseline=PATH also runs another Kavrel binary (an older build, say) on the same input, for a
// before-and-after comparison in one run.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "RecordType.h"
#include "peer_front_ends.h"

namespace {

const std::string kTop = KAVREL_SOURCE_DIR;
constexpr int kShift = 160;  // 10 ms at 16 kHz
constexpr int kRate = 16000;
constexpr double kMinimumSeconds = 300.0;

void WriteRecord(std::ofstream& out, int32_t code, const short* samples) {
  static const short zeros[kShift] = {};
  out.write(reinterpret_cast<const char*>(&code), 4);
  out.write(reinterpret_cast<const char*>(samples ? samples : zeros), 2 * kShift);
}

// The shipped settings file of `engine` reading `in` and writing `out`.
std::string Settings(const std::string& engine, const std::string& in, const std::string& out) {
  std::ifstream shipped(kTop + "/data/settings/Kavrel." + engine + ".ini");
  std::string text, line;
  while (std::getline(shipped, line)) {
    const std::string key = line.substr(0, line.find('='));
    if (key != "inputFd" && key != "outputFd") text += line + "\n";
  }
  return text + "inputFd=" + in + "\noutputFd=" + out + "\n";
}

double Seconds(const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; }

// CPU seconds of one run of the Kavrel `binary` on `settings`, started in the repository's top.
double RunKavrel(const std::string& binary, const std::string& settings) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(kTop.c_str()) != 0 || !std::freopen("/dev/null", "w", stderr)) _exit(127);
    execl(binary.c_str(), binary.c_str(), settings.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "engine_cost: Kavrel failed on %s\n", settings.c_str());
    std::exit(1);
  }
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

double Median(std::vector<double> v) {
  if (v.empty()) return std::numeric_limits<double>::infinity();
  std::sort(v.begin(), v.end());
  const std::size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

double ProcessCpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// CPU seconds of a peer's processing loop over `x`; infinity when that peer is not installed.
double PeerCpu(PeerFrontEnd::Kind kind, const std::vector<short>& x) {
  const std::unique_ptr<PeerFrontEnd> peer = PeerFrontEnd::make(kind);
  if (!peer) return std::numeric_limits<double>::infinity();
  long voiced = 0;
  const double start = ProcessCpu();
  for (std::size_t i = 0; i < x.size(); i += kShift) voiced += peer->process(&x[i]);
  const double cpu = ProcessCpu() - start;
  if (voiced < 0) std::puts("");  // keeps the decisions alive
  return cpu;
}

}  // namespace

int main(int argc, char** argv) {
  int repetitions = 5;
  std::string baseline;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--repetitions=", 14) == 0) {
      repetitions = std::max(1, std::atoi(argv[i] + 14));
    } else if (std::strncmp(argv[i], "--baseline=", 11) == 0) {
      baseline = argv[i] + 11;
    } else {
      std::fprintf(stderr, "usage: engine_cost [--repetitions=N] [--baseline=KAVREL]\n");
      return 1;
    }
  }
  const std::string kavrel = std::string(KAVREL_BINARY_DIR) + "/engine/Kavrel";

  const std::vector<short> sample = ReadShippedSample(kTop);
  if (sample.empty()) {
    std::fprintf(stderr, "engine_cost: cannot read data/samples/sample.wav\n");
    return 1;
  }
  std::vector<short> audio;
  while (audio.size() < kMinimumSeconds * kRate) audio.insert(audio.end(), sample.begin(), sample.end());
  const double seconds = static_cast<double>(audio.size()) / kRate;

  const std::string base = "/tmp/engine_cost_" + std::to_string(getpid());
  {
    std::ofstream in(base + ".in", std::ios::binary);
    WriteRecord(in, record::kRecordTof, nullptr);
    for (std::size_t i = 0; i < audio.size(); i += kShift)
      WriteRecord(in, record::kRecordData, &audio[i]);
    WriteRecord(in, record::kRecordEof, nullptr);
  }
  std::ofstream(base + ".mmse.ini") << Settings("mmse", base + ".in", base + ".mmse.out");
  std::ofstream(base + ".vad.ini") << Settings("vad", base + ".mmse.out", base + ".vad.out");

  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> mmse_runs, vad_runs, speex_runs, webrtc_runs, old_mmse_runs, old_vad_runs;
  for (int r = 0; r < repetitions; ++r) {
    mmse_runs.push_back(RunKavrel(kavrel, base + ".mmse.ini"));
    vad_runs.push_back(RunKavrel(kavrel, base + ".vad.ini"));
    if (!baseline.empty()) {
      old_mmse_runs.push_back(RunKavrel(baseline, base + ".mmse.ini"));
      old_vad_runs.push_back(RunKavrel(baseline, base + ".vad.ini"));
    }
    const double speex = PeerCpu(PeerFrontEnd::kSpeexDenoiseVad, audio);
    if (speex < inf) speex_runs.push_back(speex);
    const double webrtc = PeerCpu(PeerFrontEnd::kWebrtcNsVad, audio);
    if (webrtc < inf) webrtc_runs.push_back(webrtc);
  }
  const double mmse = Median(mmse_runs), vad = Median(vad_runs), speex = Median(speex_runs),
               webrtc = Median(webrtc_runs), old_mmse = Median(old_mmse_runs),
               old_vad = Median(old_vad_runs);
  for (const char* suffix : {".in", ".mmse.ini", ".vad.ini", ".mmse.out", ".vad.out"})
    std::remove((base + suffix).c_str());

  std::printf("%.0f s of audio (the shipped sample repeated), median of %d runs\n\n", seconds,
              repetitions);
  std::printf("%-44s %10s %16s\n", "", "CPU s", "CPU s per s audio");
  auto row = [&](const char* name, double cpu) {
    if (cpu < inf) std::printf("%-44s %10.3f %16.5f\n", name, cpu, cpu / seconds);
  };
  row("Kavrel noise suppression (whole process)", mmse);
  row("Kavrel voice activity (whole process)", vad);
  row("both Kavrel processes", mmse + vad);
  row("baseline noise suppression (whole process)", old_mmse);
  row("baseline voice activity (whole process)", old_vad);
  if (old_mmse < inf) row("both baseline processes", old_mmse + old_vad);
  row("SpeexDSP preprocessor, denoise + VAD (loop)", speex);
  row("WebRTC noise suppression + VAD (loop)", webrtc);
  const double faster = std::min(speex, webrtc);
  if (faster < inf) {
    const double ratio = (mmse + vad) / faster;
    std::printf("\nboth Kavrel processes / faster peer = %.2f (goal <= 1.00: %s)\n", ratio,
                ratio <= 1.0 ? "met" : "not met");
  }
  return 0;
}
