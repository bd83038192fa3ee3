// Brevan with both engines, fed by a stand-in speech service on loopback.
//
// BM_BridgeThroughput sends records as fast as the bridge takes them (a bounded
// number in flight) and reports records per second, the real-time factor and the
// CPU time of the bridge and its two engines per second of audio.
// BM_BridgeAddedLatency sends at real time and at five times real time (its
// first argument is the period between records in microseconds; its second, 1,
// keeps the bridge and its engines on one CPU), with end-point detection
// off and a voice-activity engine whose end-pointer is off (so that it holds no
// varying number of frames back), and reports the time from the arrival of the
// record that releases a record (the delay line and the engines hold a fixed
// number back) to that record's return: the cost the bridge adds beyond those
// fixed delays.
// BM_WakeupFloor measures what the same hand-offs cost with no work at all.
// BREVAN_BENCH_BREVAN and BREVAN_BENCH_KAVREL, when set, name the programs to
// run instead of the ones built beside the benchmark.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AllowedCpu.h"
#include "CpuAffinity.h"
#include "RecordLayout.h"
#include "RecordType.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSamples = 160;
constexpr int kRecordSize = record::FrameSyncRecordSize(sizeof(int16_t), kSamples);

// A record as the service sends it, least significant byte first.
std::vector<char> makeRecord(int32_t header, const int16_t* samples) {
  std::vector<char> bytes(kRecordSize, 0);
  record::WriteTypeWord(header, record::kLittle, bytes.data());
  for (int k = 0; samples != nullptr && k < kSamples; ++k) {
    record::Store(samples[k], record::kLittle, bytes.data() + record::kFrameSyncHeaderSize + 2 * k);
  }
  return bytes;
}

// A stream of noise with a tone in its middle third: tof, data records, eof.
std::vector<std::vector<char>> makeStream(int data_records) {
  std::vector<std::vector<char>> stream{makeRecord(record::kRecordTof, nullptr)};
  uint32_t seed = 12345;
  int16_t samples[kSamples];
  for (int r = 0; r < data_records; ++r) {
    const bool loud = r >= data_records / 3 && r < 2 * data_records / 3;
    for (int k = 0; k < kSamples; ++k) {
      seed = seed * 1664525u + 1013904223u;
      const double noise = static_cast<int>(seed >> 20) % 200 - 100;
      const double t = (r * kSamples + k) / 16000.0;
      samples[k] = static_cast<int16_t>(noise + (loud ? 5000 * std::sin(2 * M_PI * 220 * t) : 0));
    }
    stream.push_back(makeRecord(record::kRecordData, samples));
  }
  stream.push_back(makeRecord(record::kRecordEof, nullptr));
  return stream;
}

int listenLoopback(uint16_t& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(addr);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), size) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    throw std::runtime_error("listen failed");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

uint16_t freePort() {
  uint16_t port = 0;
  close(listenLoopback(port));
  return port;
}

// What one process has used so far: CPU seconds (from the scheduler's own
// account, in nanoseconds, not the clock ticks of /proc/PID/stat, which are
// too coarse for a few seconds of a light load) and how often it gave up the
// CPU (waiting: a wake-up follows each) or had it taken. Summed over its threads.
struct Usage {
  double cpu_s = 0;
  double waits = 0;
  double preempted = 0;
  Usage& operator+=(const Usage& other) {
    cpu_s += other.cpu_s;
    waits += other.waits;
    preempted += other.preempted;
    return *this;
  }
  Usage operator-(const Usage& other) const {
    return Usage{cpu_s - other.cpu_s, waits - other.waits, preempted - other.preempted};
  }
};

Usage usageOf(pid_t pid) {
  Usage usage;
  const std::string task_dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* tasks = opendir(task_dir.c_str());
  while (dirent* entry = tasks ? readdir(tasks) : nullptr) {
    if (entry->d_name[0] == '.') {
      continue;
    }
    const std::string task = task_dir + "/" + entry->d_name;
    std::ifstream schedstat(task + "/schedstat");
    double ns = 0;
    if (schedstat >> ns) {
      usage.cpu_s += ns * 1e-9;
    }
    std::ifstream status(task + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
        usage.waits += std::stod(line.substr(line.find(':') + 1));
      } else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        usage.preempted += std::stod(line.substr(line.find(':') + 1));
      }
    }
  }
  if (tasks) {
    closedir(tasks);
  }
  return usage;  // zero once the process has ended
}

std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  while (dirent* entry = proc ? readdir(proc) : nullptr) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) {
      continue;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close_paren = text.rfind(')');
    if (close_paren == std::string::npos) {
      continue;
    }
    std::istringstream fields(text.substr(close_paren + 2));
    std::string state;
    pid_t ppid = 0;
    fields >> state >> ppid;
    if (ppid == parent) {
      found.push_back(pid);
    }
  }
  if (proc) {
    closedir(proc);
  }
  return found;
}

// The program named by the environment variable `name` (to compare other
// builds in the same run), else the one built beside this benchmark.
const char* programPath(const char* name, const char* built) {
  const char* chosen = std::getenv(name);
  return chosen != nullptr && *chosen != '\0' ? chosen : built;
}

// Brevan as the ROS node starts it, and the service's two connections.
class Bridge {
 public:
  // `cpu`: the one CPU for the bridge and its engines, -1 for anywhere.
  explicit Bridge(const std::string& vad_settings = "data/settings/Kavrel.vad.ini", int cpu = -1) {
    uint16_t sound_port = 0;
    listener_ = listenLoopback(sound_port);
    const uint16_t data_port = freePort();
    int to_child[2];
    int from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      if (chdir(KAVREL_SOURCE_DIR) != 0) {
        _exit(1);
      }
      const std::string c = std::to_string(sound_port);
      const std::string s = std::to_string(data_port);
      const std::string one_cpu = "--cpu=" + std::to_string(cpu);
      const char* brevan = programPath("BREVAN_BENCH_BREVAN", BREVAN_EXECUTABLE);
      std::vector<const char*> argv = {brevan,
                                       "-b",
                                       programPath("BREVAN_BENCH_KAVREL", KAVREL_EXECUTABLE),
                                       "-m",
                                       "data/settings/Kavrel.mmse.ini",
                                       "-v",
                                       vad_settings.c_str(),
                                       "-c",
                                       c.c_str(),
                                       "-s",
                                       s.c_str(),
                                       "-l",
                                       "err"};
      if (cpu >= 0) {
        argv.push_back(one_cpu.c_str());
      }
      argv.push_back(nullptr);
      execv(brevan, const_cast<char* const*>(argv.data()));
      _exit(1);
    }
    close(to_child[0]);
    close(from_child[1]);
    stdin_ = to_child[1];
    stdout_ = from_child[0];
    fcntl(stdout_, F_SETFL, O_NONBLOCK);

    pollfd wait_sound{listener_, POLLIN, 0};
    if (poll(&wait_sound, 1, 20000) != 1) {
      throw std::runtime_error("no sound connection");
    }
    sound_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(data_port);
    for (int attempt = 0; attempt < 200 && data_ < 0; ++attempt) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
        data_ = fd;
      } else {
        close(fd);
        usleep(50000);
      }
    }
    if (data_ < 0) {
      throw std::runtime_error("no data connection");
    }
    fcntl(data_, F_SETFL, O_NONBLOCK);
  }

  ~Bridge() {
    close(data_);
    close(sound_);
    close(listener_);
    close(stdin_);
    kill(pid_, SIGINT);
    waitpid(pid_, nullptr, 0);
    close(stdout_);
  }

  void sendPacket(const std::string& packet) {
    if (write(sound_, packet.data(), packet.size()) != static_cast<ssize_t>(packet.size())) {
      throw std::runtime_error("sound packet not sent");
    }
  }

  // The bridge, each engine, and the engines it has already stopped and
  // reaped (a noise-model renewal starts new ones), of which only the CPU
  // time is known.
  struct Usages {
    Usage bridge;
    Usage suppressor;
    Usage activity;
    double reaped_cpu_s = 0;

    double cpuOfAll() const {
      return bridge.cpu_s + suppressor.cpu_s + activity.cpu_s + reaped_cpu_s;
    }
    Usages operator-(const Usages& other) const {
      return Usages{bridge - other.bridge, suppressor - other.suppressor,
                    activity - other.activity, reaped_cpu_s - other.reaped_cpu_s};
    }
  };

  Usages usages() const {
    Usages all;
    all.bridge = usageOf(pid_);
    for (pid_t child : childrenOf(pid_)) {
      std::ifstream command("/proc/" + std::to_string(child) + "/cmdline");
      const std::string words((std::istreambuf_iterator<char>(command)),
                              std::istreambuf_iterator<char>());
      (words.find("mmse.ini") != std::string::npos ? all.suppressor : all.activity) += usageOf(child);
    }
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close_paren = text.rfind(')');
    if (close_paren != std::string::npos) {
      std::istringstream fields(text.substr(close_paren + 2));
      std::string field;
      double ticks = 0;
      for (int i = 3; i <= 17 && fields >> field; ++i) {
        if (i == 16 || i == 17) {
          ticks += std::stod(field);  // children waited for: their user and system time
        }
      }
      all.reaped_cpu_s = ticks / sysconf(_SC_CLK_TCK);
    }
    return all;
  }

  struct Result {
    std::vector<Clock::time_point> sent;
    // Return times of the records that stand for a sent record (marks left out).
    std::vector<Clock::time_point> returned;
  };

  // Sends the stream and then silence until `wanted` records stand returned,
  // at most `in_flight` ahead of the returns, and no faster than one record
  // per `period` (zero: as fast as the bridge takes them).
  Result stream(const std::vector<std::vector<char>>& records, size_t wanted, size_t in_flight,
                std::chrono::microseconds period) {
    Result result;
    std::vector<char> padding = makeRecord(record::kRecordData, nullptr);
    std::vector<char> incoming;
    std::vector<char> pending;
    char buffer[65536];
    const auto started = Clock::now();
    const auto deadline = started + std::chrono::seconds(120);
    while (result.returned.size() < wanted && Clock::now() < deadline) {
      const auto now = Clock::now();
      const bool due = now >= started + period * result.sent.size();
      if (pending.empty() && due && result.sent.size() < result.returned.size() + in_flight) {
        const size_t index = result.sent.size();
        // Silence after the stream opens a stream of its own: the
        // voice-activity engine ignores data outside a stream.
        pending = index < records.size()    ? records[index]
                  : index == records.size() ? makeRecord(record::kRecordTof, nullptr)
                                            : padding;
        result.sent.push_back(now);
      }
      pollfd fds[2] = {{data_, static_cast<short>(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0},
                       {stdout_, POLLIN, 0}};
      // The wait ends when the next record is due, not at a fixed tick: a
      // stand-in service that woke every millisecond would share the
      // bridge's CPUs with a thousand wake-ups a second that a remote
      // service does not cause, and they would be charged to the bridge as
      // preemptions.
      std::chrono::nanoseconds wait = std::chrono::milliseconds(100);
      if (!pending.empty()) {
        wait = std::chrono::nanoseconds(0);
      } else if (result.sent.size() < result.returned.size() + in_flight) {
        const auto due = started + period * static_cast<long>(result.sent.size());
        wait = std::max(std::chrono::nanoseconds(0),
                        std::min(wait, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           due - Clock::now())));
      }
      const timespec wait_time{static_cast<time_t>(wait.count() / 1000000000),
                               static_cast<long>(wait.count() % 1000000000)};
      ppoll(fds, 2, &wait_time, nullptr);
      if (fds[1].revents & POLLIN) {
        while (read(stdout_, buffer, sizeof(buffer)) > 0) {
        }
      }
      if (fds[0].revents & POLLIN) {
        const ssize_t got = read(data_, buffer, sizeof(buffer));
        if (got <= 0) {
          throw std::runtime_error("data connection closed");
        }
        incoming.insert(incoming.end(), buffer, buffer + got);
        const auto at = Clock::now();
        size_t used = 0;
        for (; incoming.size() - used >= kRecordSize; used += kRecordSize) {
          const int header = record::ReadTypeWord(incoming.data() + used, record::kBig);
          if (header != record::kRecordStart && header != record::kRecordEnd) {
            result.returned.push_back(at);
          }
        }
        incoming.erase(incoming.begin(), incoming.begin() + used);
      }
      if ((fds[0].revents & POLLOUT) && !pending.empty()) {
        const ssize_t put = write(data_, pending.data(), pending.size());
        if (put > 0) {
          pending.erase(pending.begin(), pending.begin() + put);
        }
      }
    }
    if (result.returned.size() < wanted) {
      throw std::runtime_error(
          "records did not come back: " + std::to_string(result.returned.size()) + " of " +
          std::to_string(result.sent.size()) + " sent");
    }
    return result;
  }

 private:
  pid_t pid_ = -1;
  int listener_ = -1;
  int sound_ = -1;
  int data_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

constexpr int kDataRecords = 6000;

void BM_BridgeThroughput(benchmark::State& state) {
  Bridge bridge;
  const auto records = makeStream(kDataRecords);
  double records_done = 0;
  double cpu = 0;
  double seconds = 0;
  for (auto _ : state) {
    const Bridge::Usages before = bridge.usages();
    const auto started = Clock::now();
    bridge.stream(records, records.size(), 4000, std::chrono::microseconds(0));
    seconds += std::chrono::duration<double>(Clock::now() - started).count();
    cpu += (bridge.usages() - before).cpuOfAll();
    records_done += records.size();
  }
  const double audio_seconds = records_done * 0.01;
  state.counters["records_per_s"] = records_done / seconds;
  state.counters["x_real_time"] = audio_seconds / seconds;
  state.counters["cpu_s_per_audio_s"] = cpu / audio_seconds;
}
BENCHMARK(BM_BridgeThroughput)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The voice-activity engine's settings with its end-pointer off, in a
// temporary folder that goes when the object does.
class SettingsWithoutEndPointer {
 public:
  SettingsWithoutEndPointer() {
    char folder[] = "/tmp/brevan_bench_XXXXXX";
    if (mkdtemp(folder) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    folder_ = folder;
    std::ifstream in(std::string(KAVREL_SOURCE_DIR) + "/data/settings/vad_modules.conf");
    std::ofstream options(folder_ + "/vad_modules.conf");
    for (std::string line; std::getline(in, line);) {
      options << (line == "QIROvad:Vad=on" ? "QIROvad:Vad=off" : line) << '\n';
    }
    std::ifstream engine_in(std::string(KAVREL_SOURCE_DIR) + "/data/settings/Kavrel.vad.ini");
    std::ofstream engine(path());
    for (std::string line; std::getline(engine_in, line);) {
      const bool names_options = line.rfind("SignalProcessingConfigFile=", 0) == 0;
      engine << (names_options ? "SignalProcessingConfigFile=" + folder_ + "/vad_modules.conf"
                               : line)
             << '\n';
    }
  }
  ~SettingsWithoutEndPointer() {
    std::remove((folder_ + "/vad_modules.conf").c_str());
    std::remove(path().c_str());
    rmdir(folder_.c_str());
  }
  std::string path() const { return folder_ + "/Kavrel.vad.ini"; }

 private:
  std::string folder_;
};

// Arguments: the period between records in microseconds; 1 to keep the bridge
// and its engines on one CPU (`--cpu`), 0 to let the system place them.
void BM_BridgeAddedLatency(benchmark::State& state) {
  const SettingsWithoutEndPointer settings;
  const int cpu = state.range(1) != 0 ? lastAllowedCpu() : -1;
  const auto records = makeStream(kDataRecords / 2);
  std::vector<double> added;
  size_t hold = 0;
  size_t longer_holds = 0;
  size_t measured = 0;
  Bridge::Usages used;
  for (auto _ : state) {
    Bridge bridge(settings.path(), cpu);
    // No records to the ROS node, so no noise-model renewal restarts the
    // engines and the returns stay in step with the records sent.
    bridge.sendPacket("EPD_OFF\n\n");
    const Bridge::Usages before = bridge.usages();
    const auto result =
        bridge.stream(records, records.size(), 400, std::chrono::microseconds(state.range(0)));
    const Bridge::Usages after = bridge.usages() - before;
    used.bridge += after.bridge;
    used.suppressor += after.suppressor;
    used.activity += after.activity;
    used.reaped_cpu_s += after.reaped_cpu_s;
    // Record j comes back once record j + hold has arrived; the hold is the
    // smallest over the run once the engines have settled (the first records
    // and the end of the stream, which the engines keep, are left out), and
    // whatever comes on top of it is the added latency.
    const size_t first = 500;
    const size_t last = records.size() - 10;
    hold = result.sent.size();
    std::vector<size_t> holds;
    for (size_t j = first; j < last; ++j) {
      const size_t sent_before = static_cast<size_t>(
          std::upper_bound(result.sent.begin(), result.sent.end(), result.returned[j]) -
          result.sent.begin());
      holds.push_back(sent_before - 1 - j);
      hold = std::min(hold, holds.back());
    }
    // Records that came back only after one more record had been sent: on
    // a quiet machine none or a few; a large share says that the figures
    // below hold a period of waiting (or that the smallest hold was one
    // record's accident).
    longer_holds += static_cast<size_t>(
        std::count_if(holds.begin(), holds.end(), [hold](size_t seen) { return seen > hold; }));
    measured += holds.size();
    for (size_t j = first; j < last && j + hold < result.sent.size(); ++j) {
      added.push_back(
          std::chrono::duration<double, std::milli>(result.returned[j] - result.sent[j + hold])
              .count());
    }
  }
  std::sort(added.begin(), added.end());
  double sum = 0;
  for (double a : added) {
    sum += a;
  }
  state.counters["held_records"] = static_cast<double>(hold);
  state.counters["longer_hold_share"] = static_cast<double>(longer_holds) / measured;
  state.counters["added_ms_mean"] = sum / added.size();
  state.counters["added_ms_p50"] = added[added.size() / 2];
  state.counters["added_ms_p90"] = added[added.size() * 90 / 100];
  state.counters["added_ms_p99"] = added[added.size() * 99 / 100];
  state.counters["added_ms_p999"] = added[added.size() * 999 / 1000];
  // Per second of the streamed audio: the three processes together and each
  // on its own; and per record (10 ms), how often each waited (and so was
  // woken) and was preempted.
  const double streamed = static_cast<double>(state.iterations()) * records.size();
  const double audio_seconds = streamed * 0.01;
  state.counters["cpu_s_per_audio_s"] = used.cpuOfAll() / audio_seconds;
  const std::pair<const char*, const Usage*> processes[] = {
      {"bridge", &used.bridge}, {"mmse", &used.suppressor}, {"vad", &used.activity}};
  for (const auto& process : processes) {
    const std::string name = process.first;
    state.counters[name + "_cpu_s_per_audio_s"] = process.second->cpu_s / audio_seconds;
    state.counters[name + "_waits_per_record"] = process.second->waits / streamed;
    state.counters[name + "_preempted_per_record"] = process.second->preempted / streamed;
  }
}
BENCHMARK(BM_BridgeAddedLatency)
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Args({2000, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A child that sends back whatever comes in until its input ends: an engine
// that does no work. It keeps none of `open` but its own two ends.
pid_t startEcho(int in, int out, const std::vector<int>& open) {
  const pid_t pid = fork();
  if (pid == 0) {
    for (const int fd : open) {
      if (fd != in && fd != out) {
        close(fd);
      }
    }
    char buffer[4096];
    for (;;) {
      const ssize_t got = read(in, buffer, sizeof buffer);
      if (got <= 0 || write(out, buffer, static_cast<size_t>(got)) != got) {
        _exit(0);
      }
    }
  }
  return pid;
}

// What the wake-ups alone cost on this host: a relay that takes each record
// from the service, passes it through one echoing child and then another and
// returns it, as the bridge does with its two engines (three wake-ups of the
// relay per record, one of each child), at real time, over pipes, with no
// work on the records. Argument: 1 keeps the three on one CPU, 0 lets the
// system place them. The bridge's rows above are best read against it.
void BM_WakeupFloor(benchmark::State& state) {
  constexpr int kRecords = 2000;
  const int cpu = state.range(0) != 0 ? lastAllowedCpu() : -1;
  Usage used;
  for (auto _ : state) {
    int to_relay[2], from_relay[2], to_first[2], from_first[2], to_second[2], from_second[2];
    for (int* p : {to_relay, from_relay, to_first, from_first, to_second, from_second}) {
      if (pipe2(p, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
      }
    }
    const std::vector<int> all = {to_relay[0],  to_relay[1],  from_relay[0], from_relay[1],
                                  to_first[0],  to_first[1],  from_first[0], from_first[1],
                                  to_second[0], to_second[1], from_second[0], from_second[1]};
    const pid_t relay = fork();
    if (relay == 0) {
      if (cpu >= 0 && !keepOnCpu(cpu)) {
        _exit(1);
      }
      startEcho(to_first[0], from_first[1], all);
      startEcho(to_second[0], from_second[1], all);
      for (const int fd : {to_relay[1], from_relay[0], to_first[0], from_first[1], to_second[0],
                           from_second[1]}) {
        close(fd);
      }
      char buffer[4096];
      for (;;) {
        pollfd fds[3] = {{to_relay[0], POLLIN, 0}, {from_first[0], POLLIN, 0},
                         {from_second[0], POLLIN, 0}};
        poll(fds, 3, 100);
        const int onward[3] = {to_first[1], to_second[1], from_relay[1]};
        for (int k = 0; k < 3; ++k) {
          if (fds[k].revents == 0) {
            continue;
          }
          const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
          if (got <= 0) {
            // The service has gone: the children see their input end.
            close(to_first[1]);
            close(to_second[1]);
            while (wait(nullptr) > 0) {
            }
            _exit(0);
          }
          if (write(onward[k], buffer, static_cast<size_t>(got)) != got) {
            _exit(1);
          }
        }
      }
    }
    for (const int fd : all) {
      if (fd != to_relay[1] && fd != from_relay[0]) {
        close(fd);
      }
    }
    const std::vector<char> record = makeRecord(record::kRecordData, nullptr);
    std::vector<char> back(record.size());
    const auto roundTrip = [&] {
      if (write(to_relay[1], record.data(), record.size()) != static_cast<ssize_t>(record.size())) {
        throw std::runtime_error("relay stopped taking records");
      }
      for (size_t got = 0; got < back.size();) {
        const ssize_t n = read(from_relay[0], back.data() + got, back.size() - got);
        if (n <= 0) {
          throw std::runtime_error("relay stopped returning records");
        }
        got += static_cast<size_t>(n);
      }
    };
    // Once a record has come back, both children are running.
    roundTrip();
    const std::vector<pid_t> children = childrenOf(relay);
    Usage before = usageOf(relay);
    for (const pid_t child : children) {
      before += usageOf(child);
    }
    auto due = Clock::now();
    for (int r = 0; r < kRecords; ++r) {
      due += std::chrono::microseconds(10000);
      std::this_thread::sleep_until(due);
      roundTrip();
    }
    Usage after = usageOf(relay);
    for (const pid_t child : children) {
      after += usageOf(child);
    }
    used += after - before;
    close(to_relay[1]);
    close(from_relay[0]);
    waitpid(relay, nullptr, 0);
  }
  const double audio_seconds = static_cast<double>(state.iterations()) * kRecords * 0.01;
  state.counters["cpu_s_per_audio_s"] = used.cpu_s / audio_seconds;
  state.counters["waits_per_record"] = used.waits / (audio_seconds * 100);
}
BENCHMARK(BM_WakeupFloor)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
