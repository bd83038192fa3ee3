// Drives the Kavrel program as a process on real streams (files and pipes)
// with the shipped noise-suppression module settings.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RecordLayout.h"
#include "RecordType.h"

namespace {

using record::kRecordData;
using record::kRecordEnd;
using record::kRecordEof;
using record::kRecordStart;
using record::kRecordTof;

constexpr int kSamples = 160;
constexpr int kRecord =
    record::FrameSyncRecordSize(sizeof(short), kSamples);  // frame-sync record of 160 samples
constexpr auto kDeadline = std::chrono::seconds(60);

std::string ReadWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteWhole(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Stream builders, little-endian like the host.
std::string FrameSync(int32_t code, const std::vector<short>& samples = {}) {
  std::string record(kRecord, '\0');
  std::memcpy(&record[0], &code, 4);
  if (!samples.empty()) std::memcpy(&record[4], samples.data(), 2 * kSamples);
  return record;
}

std::string Headerless(const std::vector<short>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), 2 * kSamples);
}

// Speech-like block n: a tone with a little deterministic noise.
std::vector<short> Block(int n) {
  std::vector<short> samples(kSamples);
  for (int i = 0; i < kSamples; ++i) {
    const long long t = static_cast<long long>(n) * kSamples + i;
    samples[i] = static_cast<short>(3000 * std::sin(0.07 * t) + (t * 7919 % 301) - 150);
  }
  return samples;
}

std::string Utterance(int blocks) {
  std::string stream = FrameSync(kRecordTof) + FrameSync(kRecordStart);
  for (int n = 0; n < blocks; ++n) stream += FrameSync(kRecordData, Block(n));
  return stream + FrameSync(kRecordEnd) + FrameSync(kRecordEof);
}

std::vector<int32_t> Codes(const std::string& stream, int record = kRecord) {
  std::vector<int32_t> codes;
  for (std::size_t at = 0; at + record <= stream.size(); at += record) {
    int32_t code = 0;
    std::memcpy(&code, &stream[at], 4);
    codes.push_back(code);
  }
  return codes;
}

std::vector<int32_t> Expected(std::vector<int32_t> head, int data, std::vector<int32_t> tail) {
  head.insert(head.end(), data, kRecordData);
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Reverses every 2-byte sample and each 4-byte header of a frame-sync stream.
std::string ToBigEndian(std::string stream) {
  for (std::size_t at = 0; at + kRecord <= stream.size(); at += kRecord) {
    std::swap(stream[at], stream[at + 3]);
    std::swap(stream[at + 1], stream[at + 2]);
    for (int i = 4; i < kRecord; i += 2) std::swap(stream[at + i], stream[at + i + 1]);
  }
  return stream;
}

// True once the process has a handler for SIGINT (its bit in SigCgt of /proc/PID/status).
bool CatchesInterrupt(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) {
      return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1;
    }
  }
  return false;
}

// The state letter of the process ('S' while it sleeps, as in a blocked write).
char ProcessState(pid_t pid) {
  const std::string stat = ReadWhole("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t end = stat.rfind(')');
  return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
}

// True when the pipe holds so much that the next record written to it blocks.
bool PipeFull(int readEnd) {
  int queued = 0;
  const int capacity = fcntl(readEnd, F_GETPIPE_SZ);
  if (capacity <= 0 || ioctl(readEnd, FIONREAD, &queued) != 0) return false;
  return queued > capacity - 4096;  // less than a page left
}

struct Outcome {
  bool exited = false;  // false: ended by a signal (or stopped at the deadline)
  int status = -1;      // exit status, or the signal number
  std::string out;
  std::string err;
};

// One Kavrel run in the source directory, so the shipped relative paths hold.
// The wait status of `pid` once it ends; at the deadline it is killed and the test fails.
int AwaitExit(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  int wstatus = 0;
  while (waitpid(pid, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "Kavrel did not end in time";
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return wstatus;
}

class KavrelRun {
 public:
  explicit KavrelRun(const std::string& settings) {
    dir_ = testing::TempDir() + "kavrel_run_" + std::to_string(getpid()) + "_" +
           std::to_string(counter_++);
    ini_ = dir_ + ".ini";
    WriteWhole(ini_, settings);
  }
  ~KavrelRun() {
    for (const std::string& path : {ini_, dir_ + ".err", dir_ + ".in", dir_ + ".out"}) {
      std::remove(path.c_str());
    }
  }

  std::string InputPath() const { return dir_ + ".in"; }
  std::string OutputPath() const { return dir_ + ".out"; }

  // kLate: the output is left unread until the engine blocks in a write, then SIGINT is sent
  // and the output read; the input stays open, so only the interrupt ends the engine.
  enum class Reader { kReads, kGoesAway, kLate };

  // Starts Kavrel on these settings with standard input and output on pipes (the test's ends
  // in `toEngine` and `fromEngine`) and standard error to a file; -1 after a failure.
  pid_t Start(int* toEngine, int* fromEngine, bool ignoreSigpipe = false) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) {
      ADD_FAILURE() << "pipe";
      return -1;
    }
    const std::string errPath = ErrPath();
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      for (int fd : {in[0], in[1], out[0], out[1], err}) close(fd);
      signal(SIGPIPE, ignoreSigpipe ? SIG_IGN : SIG_DFL);
      if (chdir(KAVREL_SOURCE_DIR) != 0) _exit(127);
      const std::string binary = std::string(KAVREL_BINARY_DIR) + "/engine/Kavrel";
      execl(binary.c_str(), binary.c_str(), ini_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    *toEngine = in[1];
    *fromEngine = out[0];
    return pid;
  }

  // Starts Kavrel with standard input and output on pipes, writes input in
  // pieces of `chunk` bytes from a thread and collects the output. With
  // interruptAfter > 0 the input stays open and SIGINT is sent once that many
  // output bytes have arrived.
  Outcome Run(const std::string& input, std::size_t chunk = 4096, bool ignoreSigpipe = false,
              Reader reader = Reader::kReads, std::size_t interruptAfter = 0) {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    const pid_t pid = Start(&in[1], &out[0], ignoreSigpipe);
    if (pid == -1) return {};
    if (reader == Reader::kGoesAway) close(out[0]);
    const bool keepInputOpen = interruptAfter > 0 || reader == Reader::kLate;

    std::thread writer([&] {
      for (std::size_t at = 0; at < input.size();) {
        const ssize_t n = write(in[1], input.data() + at, std::min(chunk, input.size() - at));
        if (n <= 0) break;  // the engine is gone
        at += static_cast<std::size_t>(n);
      }
      if (!keepInputOpen) close(in[1]);
    });

    Outcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    bool interrupted = false;
    if (reader == Reader::kLate) {
      // The interrupt is sent once the engine has its handler and sleeps with
      // its output pipe full, i.e. in a write.
      while (!(CatchesInterrupt(pid) && PipeFull(out[0]) && ProcessState(pid) == 'S')) {
        if (std::chrono::steady_clock::now() >= deadline) {
          ADD_FAILURE() << "Kavrel never blocked in a write";
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      kill(pid, SIGINT);
    }
    if (reader != Reader::kGoesAway) {
      char buffer[65536];
      while (std::chrono::steady_clock::now() < deadline) {
        pollfd p = {out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        outcome.out.append(buffer, static_cast<std::size_t>(n));
        if (interruptAfter > 0 && !interrupted && outcome.out.size() >= interruptAfter) {
          kill(pid, SIGINT);
          interrupted = true;
        }
      }
      close(out[0]);
    }
    const int wstatus = AwaitExit(pid, deadline);
    writer.join();
    if (keepInputOpen) close(in[1]);
    outcome.exited = WIFEXITED(wstatus);
    outcome.status = outcome.exited ? WEXITSTATUS(wstatus) : WTERMSIG(wstatus);
    outcome.err = ReadWhole(ErrPath());
    return outcome;
  }

 private:
  std::string ErrPath() const { return dir_ + ".err"; }

  static int counter_;
  std::string dir_;
  std::string ini_;
};

int KavrelRun::counter_ = 0;

std::string Settings(const std::string& extra = "", const std::string& inFormat = "FrameSync",
                     const std::string& outFormat = "FrameSync",
                     const std::string& order = "Little") {
  return "inputFormat=" + inFormat + "\ninputByteOrder=" + order + "\noutputFormat=" + outFormat +
         "\noutputByteOrder=" + order +
         "\nSignalProcessingConfigFile=data/settings/mmse_modules.conf\n"
         "ModuleRoutingTable=QIROmmse\n" +
         extra;
}

// Loopback sockets for the socket channels; every wait is bounded.
sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// A listening loopback socket on a free port; returns its descriptor and sets port.
int ListenOnFreePort(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 1) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "loopback listen";
  }
  port = ntohs(address.sin_port);
  return fd;
}

void SendAll(int fd, const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

// Connects to the engine's server socket once it listens (tries for a minute: a loaded machine
// may take long to start the engine), sends bytes, closes.
void ConnectAndSend(int port, const std::string& bytes) {
  const sockaddr_in address = Loopback(port);
  for (const auto deadline = std::chrono::steady_clock::now() + kDeadline;
       std::chrono::steady_clock::now() < deadline;) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      SendAll(fd, bytes);
      close(fd);
      return;
    }
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "the engine never listened on port " << port;
}

// Accepts the engine's client connection (waits up to a minute), sends bytes, closes.
void AcceptAndSend(int listening, const std::string& bytes) {
  pollfd p = {listening, POLLIN, 0};
  if (poll(&p, 1, 60000) != 1) {
    ADD_FAILURE() << "the engine never connected";
    return;
  }
  const int fd = accept(listening, nullptr, nullptr);
  SendAll(fd, bytes);
  close(fd);
}

class KavrelProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }  // writes to a dead engine fail
};

TEST_F(KavrelProcessTest, MarksPassInOrderAndEndFollowsTheFlushedFrames) {
  // Unknown codes in between produce nothing.
  std::string input = FrameSync(kRecordTof) + FrameSync(5, Block(0)) + FrameSync(kRecordStart);
  for (int n = 0; n < 30; ++n) input += FrameSync(kRecordData, Block(n));
  input += FrameSync(-1) + FrameSync(kRecordEnd) + FrameSync(kRecordEof);
  KavrelRun run(Settings());
  const Outcome o = run.Run(input);
  EXPECT_TRUE(o.exited && o.status == 0) << o.err;
  // The skipped records are said once.
  EXPECT_EQ(o.err,
            "ModuleRoutingTable: input->[0]->output\nInitialization is complete.\n"
            "Input records of an unknown type are skipped (the first: type 5).\n");
  ASSERT_EQ(o.out.size() % kRecord, 0u);
  EXPECT_EQ(Codes(o.out), Expected({kRecordTof, kRecordStart}, 30, {kRecordEnd, kRecordEof}));
  for (std::size_t at = 0; at < o.out.size(); at += kRecord) {
    if (Codes(o.out.substr(at, kRecord))[0] != kRecordData) {
      EXPECT_EQ(o.out.substr(at + 4, kRecord - 4), std::string(kRecord - 4, '\0'));
    }
  }
}

TEST_F(KavrelProcessTest, ShippedNoiseSuppressionSettingsRun) {
  KavrelRun run(ReadWhole(std::string(KAVREL_SOURCE_DIR) + "/data/settings/Kavrel.mmse.ini"));
  const Outcome o = run.Run(Utterance(20));
  EXPECT_TRUE(o.exited && o.status == 0) << o.err;
  EXPECT_EQ(Codes(o.out), Expected({kRecordTof, kRecordStart}, 20, {kRecordEnd, kRecordEof}));
}

TEST_F(KavrelProcessTest, ZeroStreamGivesZeroStreamWithOneOutputPerInput) {
  const std::vector<short> zeros(kSamples, 0);
  for (int blocks : {3, 57}) {
    std::string input = FrameSync(kRecordTof);
    for (int n = 0; n < blocks; ++n) input += FrameSync(kRecordData, zeros);
    input += FrameSync(kRecordEnd) + FrameSync(kRecordEof);
    KavrelRun run(Settings());
    const Outcome o = run.Run(input);
    EXPECT_EQ(o.out, input) << blocks;
  }
}

// Output is held back only while more input is already waiting: a peer that sends one record
// and waits for its answer before sending the next (as a real-time stream does) gets each answer
// while the input stays open. The suppressor first holds its initial noise frames (10 here) and
// then answers each block as the next but one arrives.
TEST_F(KavrelProcessTest, EachRecordIsAnsweredBeforeTheNextArrives) {
  KavrelRun run(Settings());
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  const pid_t pid = run.Start(&in[1], &out[0]);
  ASSERT_NE(pid, -1);
  const std::vector<short> zeros(kSamples, 0);
  const std::string data = FrameSync(kRecordData, zeros);
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  std::string received;
  // Reads until `records` answers are in (false at the deadline or the end of the output).
  auto awaitAnswers = [&](std::size_t records) {
    while (received.size() < records * kRecord) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      pollfd p = {out[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) return false;
      received.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  };
  std::string sent = FrameSync(kRecordTof);
  for (int n = 0; n < 12; ++n) sent += data;
  ASSERT_EQ(write(in[1], sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  bool answered = awaitAnswers(11);  // the stream's start and the ten held frames
  EXPECT_TRUE(answered) << received.size() / kRecord << " answers to the first 13 records";
  for (int k = 0; answered && k < 5; ++k) {
    const std::size_t before = received.size() / kRecord;
    ASSERT_EQ(write(in[1], data.data(), kRecord), kRecord);
    answered = awaitAnswers(before + 1);
    EXPECT_TRUE(answered) << "no answer to the record sent after " << before << " answers";
  }
  const std::string end = FrameSync(kRecordEnd) + FrameSync(kRecordEof);
  EXPECT_EQ(write(in[1], end.data(), end.size()), static_cast<ssize_t>(end.size()));
  close(in[1]);  // the input ends: so does the engine
  const int wstatus = AwaitExit(pid, deadline);
  awaitAnswers(20);  // the end flushes the two frames still held
  close(out[0]);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
  // Every record back, unchanged (zeros stay zeros), in order.
  EXPECT_EQ(Codes(received), Expected({kRecordTof}, 17, {kRecordEnd, kRecordEof}));
  std::string frames;
  for (int n = 0; n < 17; ++n) frames += data;
  EXPECT_TRUE(received == FrameSync(kRecordTof) + frames + end);
}

TEST_F(KavrelProcessTest, PipeInPiecesAndNamedFilesGiveTheSameOutput) {
  const std::string input = Utterance(40);
  KavrelRun piped(Settings());
  const Outcome byPipe = piped.Run(input, 7);  // records arrive in many short reads

  KavrelRun files(Settings());
  WriteWhole(files.InputPath(), input);
  KavrelRun named(Settings("inputFd=" + files.InputPath() + "\noutputFd=" + files.OutputPath()));
  const Outcome byFile = named.Run("");
  EXPECT_TRUE(byFile.exited && byFile.status == 0) << byFile.err;
  EXPECT_TRUE(byFile.out.empty());
  EXPECT_EQ(Codes(byPipe.out), Expected({kRecordTof, kRecordStart}, 40, {kRecordEnd, kRecordEof}));
  EXPECT_EQ(ReadWhole(files.OutputPath()), byPipe.out);
}

TEST_F(KavrelProcessTest, HeaderlessInputGetsStreamAndUtteranceMarks) {
  std::string input;
  for (int n = 0; n < 12; ++n) input += Headerless(Block(n));
  for (const std::string& stream : {input, std::string()}) {
    KavrelRun run(Settings("", "NoHeader", "FrameSync"));
    const Outcome o = run.Run(stream);
    EXPECT_EQ(Codes(o.out), Expected({kRecordTof, kRecordStart}, stream.empty() ? 0 : 12,
                                     {kRecordEnd, kRecordEof}));
  }
}

TEST_F(KavrelProcessTest, HeaderlessOutputCarriesSamplesOnly) {
  KavrelRun framed(Settings());
  const Outcome withMarks = framed.Run(Utterance(15));
  KavrelRun run(Settings("", "FrameSync", "NoHeader"));
  const Outcome o = run.Run(Utterance(15));
  ASSERT_EQ(o.out.size(), 15u * 2 * kSamples);
  for (int n = 0; n < 15; ++n) {
    EXPECT_EQ(o.out.substr(n * 2 * kSamples, 2 * kSamples),
              withMarks.out.substr((n + 2) * kRecord + 4, 2 * kSamples));
  }
}

TEST_F(KavrelProcessTest, BigByteOrderSwapsHeadersAndSamplesBothWays) {
  const std::string input = Utterance(20);
  KavrelRun little(Settings());
  const Outcome l = little.Run(input);
  // Without a byte-order line the order is "Big" too.
  for (const std::string& order : {std::string("Big"), std::string("")}) {
    KavrelRun big(Settings("", "FrameSync", "FrameSync", order));
    const Outcome b = big.Run(ToBigEndian(input));
    EXPECT_EQ(b.out, ToBigEndian(l.out)) << "order " << order;
  }
}

TEST_F(KavrelProcessTest, TimeStampsReportEveryStream) {
  KavrelRun run(Settings("TimeStamp=ON\n"));
  const Outcome o = run.Run(Utterance(10) + Utterance(10));
  std::istringstream lines(o.err);
  int timestamps = 0, rtfs = 0;
  for (std::string line; std::getline(lines, line);) {
    timestamps += line.rfind("TIMESTAMP FirstInputTime=0.000000 LastInputTime=", 0) == 0;
    rtfs += line.rfind("RTF = ", 0) == 0;
  }
  EXPECT_EQ(timestamps, 2) << o.err;
  EXPECT_EQ(rtfs, 2) << o.err;
}

TEST_F(KavrelProcessTest, BadModuleOptionsEndWithTheirMessage) {
  const std::string model = std::string(KAVREL_SOURCE_DIR) + "/data/models/clean_speech_80ch.gmm";
  struct Case {
    std::string options;
    std::string message;
  } cases[] = {
      {"QIROmmse:CleanSpeechGMM=" + model +
           "\nQIROmmse:FilterBankOrder=80\nQIROmmse:InitialNoiseLength=0\n",
       "@QIROmmse_init ERROR : OPTION InitialNoiseLength is out of range.\n"},
      {"QIROmmse:CleanSpeechGMM=/nonexistent.gmm\n",
       "@QIROmmse ERROR :OPTION CleanSpeechGMM can not open /nonexistent.gmm\n"},
      {"QIROmmse:CleanSpeechGMM=" + model + "\nQIROmmse:FilterBankOrder=20\n",
       "ERR: フィルタバンク数と GMM の次元数が一致しません.\n"},
  };
  for (const Case& c : cases) {
    KavrelRun run("");
    WriteWhole(run.InputPath(), c.options);
    KavrelRun bad("inputByteOrder=Little\noutputByteOrder=Little\nSignalProcessingConfigFile=" +
                  run.InputPath() + "\nModuleRoutingTable=QIROmmse\n");
    const Outcome o = bad.Run(Utterance(3));
    EXPECT_TRUE(o.exited && o.status == 1);
    EXPECT_TRUE(o.out.empty());
    EXPECT_EQ(o.err, "ModuleRoutingTable: input->[0]->output\n" + c.message);
  }
  KavrelRun missing(Settings() + "SignalProcessingConfigFile=/nonexistent.conf\n");
  const Outcome o = missing.Run("");
  EXPECT_NE(o.err.find("@QIROmmse ERROR: Invalid argument.\n"), std::string::npos) << o.err;
}

// A model that would make every score NaN or infinite, or a path that names no regular file,
// ends the engine with status 1 and the model reader's message, for the suppressor's
// clean-speech model and for both voice-activity models.
TEST_F(KavrelProcessTest, UnusableModelsEndTheEngineWithStatusOne) {
  const std::string reading = "ERR: GMM definition file reading failure.";
  const std::string opening = "@QIROvad_init ERROR : GMM definition file open failure.\n";
  struct Case {
    const char* name;
    std::string model;
    std::string message;
  } cases[] = {
      {"weight nan", "1\n1\nnan\n0 1\n", reading},
      {"weight inf", "1\n2\ninf\n0 1\n1\n0 1\n", reading},
      {"weights all zero", "1\n2\n0\n0 1\n0\n0 1\n", reading},
      {"mean nan", "1\n1\n1\nnan 1\n", reading},
      {"mean inf", "1\n1\n1\ninf 1\n", reading},
      {"variance inf", "1\n1\n1\n0 inf\n", reading},
      {"variance subnormal", "1\n1\n1\n0 1e-310\n", reading},
      {"device", "", opening},
  };
  const std::string good = "1\n1\n1\n0 1\n";
  for (const Case& c : cases) {
    KavrelRun files("");
    std::string model = "/dev/zero";
    if (!c.model.empty()) {
      model = files.OutputPath();
      WriteWhole(model, c.model);
    }
    WriteWhole(files.InputPath() + ".good", good);
    const std::string options[] = {
        "QIROmmse:CleanSpeechGMM=" + model + "\nQIROmmse:FilterBankOrder=1\n",
        "QIROvad:CepstrumOrder=1\nQIROvad:InputParameter=pow+cep\nQIROvad:OutputParameter=cep\n"
        "QIROvad:GMMParameter=cep\nQIROvad:NoisyGMM=" +
            model + "\nQIROvad:NoiseGMM=" + files.InputPath() + ".good\n",
        "QIROvad:CepstrumOrder=1\nQIROvad:InputParameter=pow+cep\nQIROvad:OutputParameter=cep\n"
        "QIROvad:GMMParameter=cep\nQIROvad:NoisyGMM=" +
            files.InputPath() + ".good\nQIROvad:NoiseGMM=" + model + "\n",
    };
    for (const std::string& lines : options) {
      WriteWhole(files.InputPath(), lines);
      const bool vad = lines.rfind("QIROvad", 0) == 0;
      KavrelRun run("inputByteOrder=Little\noutputByteOrder=Little\nSignalProcessingConfigFile=" +
                    files.InputPath() + "\nModuleRoutingTable=" +
                    (vad ? "QIROvad" : "QIROmmse") + "\n");
      const Outcome o = run.Run("");
      EXPECT_TRUE(o.exited && o.status == 1) << c.name << "\n" << lines << o.err;
      EXPECT_TRUE(o.out.empty()) << c.name;
      const std::string table = vad ? "[3]" : "[0]";
      EXPECT_EQ(o.err, "ModuleRoutingTable: input->" + table + "->output\n" + c.message)
          << c.name << "\n"
          << lines;
    }
    std::remove((files.InputPath() + ".good").c_str());
  }
}

// One event that releases more frames than the event store first holds loses none of them:
// a normalisation over a whole 150 s utterance, and an end-pointer that holds 200 s of frames
// back until the end of the stream, pass every record and the marks after them. Both modules
// take features directly (two values, ln E and one cepstrum), so that the run stays short.
TEST_F(KavrelProcessTest, LongHeldBackStretchesLoseNoRecord) {
  const std::string kinds = "CepstrumOrder=1\nQIROcms:Parameter=pow+cep\n";
  struct Case {
    const char* name;
    std::string options;
    const char* table;
    int blocks;
    int outputValues;
    std::vector<int32_t> head;
    std::vector<int32_t> tail;
  } cases[] = {
      {"2pass over 150 s",
       kinds + "QIROcms:CMSType=2pass\n",
       "QIROcms",
       15000,
       2,
       {kRecordTof, kRecordStart},
       {kRecordEnd, kRecordEof}},
      // Quiet throughout: no utterance marks.
      {"preroll of 200 s",
       kinds + "QIROvad:Vad=on\nQIROvad:InputParameter=pow+cep\nQIROvad:OutputParameter=cep\n"
               "QIROvad:GMMParameter=cep\nQIROvad:SendSpeechOnly=no\n"
               "QIROvad:Tof_eq_StartMark=off\nQIROvad:PrerollLength=20000\n",
       "QIROvad",
       21000,
       1,
       {kRecordTof},
       {kRecordEof}},
  };
  for (const Case& c : cases) {
    KavrelRun files("");
    const std::string model = files.OutputPath();
    WriteWhole(model, "1\n1\n1\n0 1\n");
    WriteWhole(files.InputPath(),
               c.options + "QIROvad:NoisyGMM=" + model + "\nQIROvad:NoiseGMM=" + model + "\n");
    KavrelRun run("inputByteOrder=Little\noutputByteOrder=Little\nSignalProcessingConfigFile=" +
                  files.InputPath() + "\nModuleRoutingTable=" + c.table + "\n");
    const auto record = [](int32_t code, float power) {
      std::string bytes(record::FrameSyncRecordSize(sizeof(float), 2), '\0');
      const float values[2] = {power, 0.5f};
      std::memcpy(&bytes[0], &code, 4);
      if (code == kRecordData) std::memcpy(&bytes[4], values, sizeof values);
      return bytes;
    };
    std::string input = record(kRecordTof, 0) + record(kRecordStart, 0);
    const std::string data = record(kRecordData, 10.0f);
    for (int n = 0; n < c.blocks; ++n) input += data;
    input += record(kRecordEnd, 0) + record(kRecordEof, 0);
    const Outcome o = run.Run(input);
    EXPECT_TRUE(o.exited && o.status == 0) << c.name << o.err;
    EXPECT_EQ(o.err.find("Overflow"), std::string::npos) << c.name << o.err.substr(0, 500);
    const int size = record::FrameSyncRecordSize(sizeof(float), c.outputValues);
    ASSERT_EQ(o.out.size() % size, 0u) << c.name;
    EXPECT_EQ(Codes(o.out, size), Expected(c.head, c.blocks, c.tail)) << c.name;
  }
}

TEST_F(KavrelProcessTest, GarbageNeverCorruptsTheRecordsBeforeIt) {
  const std::string input = Utterance(25);
  KavrelRun clean(Settings());
  const Outcome expected = clean.Run(input);

  KavrelRun truncated(Settings());
  const Outcome t = truncated.Run(input + FrameSync(kRecordData, Block(1)).substr(0, 100));
  EXPECT_TRUE(t.exited && t.status == 0) << t.err;
  EXPECT_EQ(t.out, expected.out);
  EXPECT_NE(t.err.find("The input ended inside a record: its 100 bytes of 324 were dropped.\n"),
            std::string::npos)
      << t.err;

  std::mt19937 random(42);
  std::string noise(200 * kRecord + 17, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  KavrelRun garbage(Settings());
  const Outcome g = garbage.Run(input + noise + input);
  EXPECT_TRUE(g.exited && g.status == 0) << g.err;
  EXPECT_EQ(g.out.substr(0, expected.out.size()), expected.out);
}

TEST_F(KavrelProcessTest, ReaderThatGoesAwayEndsTheEngineLikeAFilter) {
  std::string input = FrameSync(kRecordTof);
  for (int n = 0; n < 3000; ++n) input += FrameSync(kRecordData, Block(n));
  input += FrameSync(kRecordEof);

  KavrelRun killed(Settings());
  const Outcome k = killed.Run(input, 4096, false, KavrelRun::Reader::kGoesAway);
  EXPECT_FALSE(k.exited);
  EXPECT_EQ(k.status, SIGPIPE);

  // With SIGPIPE ignored the failed write is reported once and ends the engine with status 1.
  KavrelRun reported(Settings());
  const Outcome r = reported.Run(input, 4096, true, KavrelRun::Reader::kGoesAway);
  EXPECT_TRUE(r.exited && r.status == 1);
  EXPECT_EQ(r.err,
            "ModuleRoutingTable: input->[0]->output\nInitialization is complete.\n"
            "Output data export has failed.\n");
}

// Two engines share the bridge's standard error: each line must leave in one
// write, or their lines mix mid-line. A packet socket as standard error keeps
// the boundary of every write.
TEST_F(KavrelProcessTest, EveryMessageLeavesAsWholeLinesInOneWrite) {
  KavrelRun run(Settings("TimeStamp=ON\n"));
  WriteWhole(run.InputPath(), Utterance(20) + Utterance(5));
  const std::string settings = ::testing::TempDir() + "kavrel_lines_" +
                               std::to_string(getpid()) + ".ini";
  WriteWhole(settings, Settings("TimeStamp=ON\ninputFd=" + run.InputPath() +
                                "\noutputFd=/dev/null\n"));
  int err[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, err), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(err[1], 2);
    close(err[0]);
    close(err[1]);
    if (chdir(KAVREL_SOURCE_DIR) != 0) _exit(127);
    const std::string binary = std::string(KAVREL_BINARY_DIR) + "/engine/Kavrel";
    execl(binary.c_str(), binary.c_str(), settings.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(err[1]);
  std::vector<std::string> writes;
  char buffer[65536];
  for (;;) {
    pollfd p = {err[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 60000), 1) << "Kavrel did not end";
    const ssize_t n = recv(err[0], buffer, sizeof buffer, 0);
    if (n <= 0) break;
    writes.emplace_back(buffer, static_cast<std::size_t>(n));
  }
  close(err[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  std::remove(settings.c_str());
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
  ASSERT_GE(writes.size(), 6u);  // table, initialisation, two time stamps and two RTF lines
  EXPECT_EQ(writes[0], "ModuleRoutingTable: input->[0]->output\n");
  EXPECT_EQ(writes[1], "Initialization is complete.\n");
  for (const std::string& text : writes) {
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "not one whole line: " << text;
  }
}

// A supervisor tells a stop (0) from a failure (1) by the status alone.
TEST_F(KavrelProcessTest, EachSituationEndsWithItsStatus) {
  KavrelRun options("");
  WriteWhole(options.InputPath(), "QIROmmse:CleanSpeechGMM=/nonexistent.gmm\n");
  const std::string missingModel = "inputByteOrder=Little\noutputByteOrder=Little\n"
                                   "SignalProcessingConfigFile=" +
                                   options.InputPath() + "\nModuleRoutingTable=QIROmmse\n";
  const struct {
    const char* situation;
    std::string settings;
    std::string input;
    int status;
    std::string lastMessage;
  } cases[] = {
      {"end of input", Settings(), Utterance(3), 0, "Initialization is complete.\n"},
      {"empty input", Settings(), "", 0, "Initialization is complete.\n"},
      {"settings check", "inputFormat=Wave\nModuleRoutingTable=QIROmmse\n", "", 1,
       "There is an input data format specification error.\n"},
      {"module option file missing",
       Settings("SignalProcessingConfigFile=/nonexistent.conf\n"), "", 1,
       "@QIROmmse ERROR: Invalid argument.\n"},
      {"model missing", missingModel, "", 1,
       "@QIROmmse ERROR :OPTION CleanSpeechGMM can not open /nonexistent.gmm\n"},
      {"input cannot be opened", Settings("inputFd=/nonexistent/in.fs\n"), "", 1, ""},
      {"output cannot be opened", Settings("outputFd=/nonexistent/out.fs\n"), "", 1, ""},
      {"output write fails", Settings("outputFd=/dev/full\n"), Utterance(3), 1,
       "Output data export has failed.\n"},
  };
  for (const auto& c : cases) {
    KavrelRun run(c.settings);
    const Outcome o = run.Run(c.input);
    EXPECT_TRUE(o.exited) << c.situation;
    EXPECT_EQ(o.status, c.status) << c.situation << "\n" << o.err;
    const std::string& last = c.lastMessage;
    EXPECT_TRUE(o.err.size() >= last.size() && o.err.compare(o.err.size() - last.size(),
                                                             last.size(), last) == 0)
        << c.situation << "\n" << o.err;
  }
  // An interrupt is a stop.
  KavrelRun interrupted(Settings("", "NoHeader", "FrameSync"));
  std::string input;
  for (int n = 0; n < 30; ++n) input += Headerless(Block(n));
  const Outcome o = interrupted.Run(input, 4096, false, KavrelRun::Reader::kReads, 24 * kRecord);
  EXPECT_TRUE(o.exited && o.status == 0) << o.err;
}

TEST_F(KavrelProcessTest, InterruptBreaksABlockedReadAndRunsTheEndPhase) {
  std::string input;
  for (int n = 0; n < 30; ++n) input += Headerless(Block(n));
  KavrelRun run(Settings("", "NoHeader", "FrameSync"));
  // The input stays open: once the engine has read it all it blocks in its
  // read, and only the interrupt can end it.
  const Outcome o = run.Run(input, 4096, false, KavrelRun::Reader::kReads, 24 * kRecord);
  EXPECT_TRUE(o.exited && o.status == 0) << o.err;
  const std::vector<int32_t> codes = Codes(o.out);
  ASSERT_GE(codes.size(), 26u);
  EXPECT_EQ(std::vector<int32_t>(codes.begin(), codes.begin() + 2),
            (std::vector<int32_t>{kRecordTof, kRecordStart}));
  EXPECT_EQ(std::vector<int32_t>(codes.end() - 2, codes.end()),
            (std::vector<int32_t>{kRecordEnd, kRecordEof}));
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 0), static_cast<long>(codes.size()) - 4);
}

TEST_F(KavrelProcessTest, InterruptDuringABlockedWriteStillRunsTheEndPhase) {
  std::string input;
  for (int n = 0; n < 1000; ++n) input += Headerless(Block(n));
  KavrelRun run(Settings("", "NoHeader", "FrameSync"));
  const Outcome o = run.Run(input, 4096, false, KavrelRun::Reader::kLate);
  EXPECT_TRUE(o.exited && o.status == 0) << o.err;
  EXPECT_EQ(o.err, "ModuleRoutingTable: input->[0]->output\nInitialization is complete.\n");
  ASSERT_EQ(o.out.size() % kRecord, 0u);
  const std::vector<int32_t> codes = Codes(o.out);
  ASSERT_GE(codes.size(), 4u);
  EXPECT_EQ(std::vector<int32_t>(codes.end() - 2, codes.end()),
            (std::vector<int32_t>{kRecordEnd, kRecordEof}));
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 0), static_cast<long>(codes.size()) - 4);
}

TEST_F(KavrelProcessTest, WaveHeaderIsSkippedOnlyInNamedFiles) {
  std::string blocks;
  for (int n = 0; n < 20; ++n) blocks += Headerless(Block(n));
  std::string header(44, '\0');
  for (int i = 0; i < 44; ++i) header[i] = static_cast<char>(0x52 + i);  // anything: never read
  const std::string wave = header + blocks;

  // The same samples as headerless input: what each wave run must give.
  KavrelRun samplesOnly(Settings("", "NoHeader"));
  const Outcome withoutHeader = samplesOnly.Run(blocks);
  KavrelRun headerAsSamples(Settings("", "NoHeader"));
  const Outcome withHeader = headerAsSamples.Run(wave);
  ASSERT_NE(withoutHeader.out, withHeader.out);

  // Wave input is read least significant byte first whatever the settings say.
  KavrelRun files(Settings());
  WriteWhole(files.InputPath(), wave);
  KavrelRun named(Settings("inputFd=" + files.InputPath() + "\ninputByteOrder=Big\n", "WavFile"));
  const Outcome fromFile = named.Run("");
  EXPECT_TRUE(fromFile.exited && fromFile.status == 0) << fromFile.err;
  EXPECT_EQ(fromFile.out, withoutHeader.out);

  KavrelRun piped(Settings("inputByteOrder=Big\n", "WavFile"));
  const Outcome fromPipe = piped.Run(wave);
  EXPECT_EQ(fromPipe.out, withHeader.out);
}

TEST_F(KavrelProcessTest, SocketServerInputTakesOneConnection) {
  int port = 0;
  close(ListenOnFreePort(port));  // a port that was free a moment ago
  const std::string input = Utterance(25);
  KavrelRun reference(Settings());
  const Outcome expected = reference.Run(input);

  KavrelRun run(Settings("inputFd=socket(" + std::to_string(port) + ")\n"));
  std::thread peer(ConnectAndSend, port, input);
  const Outcome o = run.Run("");
  peer.join();
  EXPECT_TRUE(o.exited && o.status == 0) << o.err;
  EXPECT_EQ(o.err,
            "ModuleRoutingTable: input->[0]->output\nInitialization is complete.\n"
            "Waiting for connection.\nConnection established.\n");
  EXPECT_EQ(o.out, expected.out);
}

TEST_F(KavrelProcessTest, SocketClientInputReadsFromTheNamedHost) {
  int port = 0;
  const int listening = ListenOnFreePort(port);
  const std::string input = Utterance(25);
  KavrelRun reference(Settings());
  const Outcome expected = reference.Run(input);

  KavrelRun run(Settings("inputFd=socket(127.0.0.1:" + std::to_string(port) + ")\n"));
  std::thread peer(AcceptAndSend, listening, input);
  const Outcome o = run.Run("");
  peer.join();
  close(listening);
  EXPECT_TRUE(o.exited && o.status == 0) << o.err;
  EXPECT_EQ(o.out, expected.out);

  // Nobody listens any more.
  KavrelRun refused(Settings("inputFd=socket(127.0.0.1:" + std::to_string(port) + ")\n"));
  EXPECT_EQ(refused.Run("").err,
            "ModuleRoutingTable: input->[0]->output\nInitialization is complete.\n"
            "Could not connect to the socket.\n");
}

}  // namespace
