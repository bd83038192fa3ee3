// Runs the Kavrel program as the voice-activity engine the bridge starts: the
// shipped settings (routing table QIROmfcc,QIROcms,QIROvad) on generated
// frame-sync streams of 160 samples, 104-byte records of 25 floats out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
// An input record is 4 bytes of code and 160 samples of 2 bytes, 324 in all; an output record is 4
// + 25 * 4 = 104.
constexpr int kInRecord = record::FrameSyncRecordSize(sizeof(short), kSamples);
// Output records: 25 float features.
constexpr int kOutRecord = record::FrameSyncRecordSize(sizeof(float), 25);

std::string ReadWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A mark is given no samples and keeps its zeros. Samples, where given, have to number kSamples,
// since the copy has that fixed length.
std::string Record(int32_t code, const std::vector<short>& samples = {}) {
  std::string record(kInRecord, '\0');
  std::memcpy(&record[0], &code, 4);
  if (!samples.empty()) std::memcpy(&record[4], samples.data(), 2 * kSamples);
  return record;
}

// Generated audio: quiet noise, or a loud tone whose pitch and loudness move
// like a voice's.
class Audio {
 public:
  // n_ and phase_ carry on from block to block, so neighbouring blocks join without a jump, and n_
  // advances through quiet blocks too. The pitch swings between 100 and 500 Hz three times a
  // second, so the phase is summed sample by sample; the sine of pitch times t would stray further
  // from the wanted frequency as t grows. The loudness factor runs from 0.2 to 1, a tone of 1200
  // to 6000 over noise with a deviation of 30.
  std::vector<short> Block(bool loud) {
    std::vector<short> samples(kSamples);
    for (short& s : samples) {
      const double t = static_cast<double>(n_++) / 16000;
      double v = noise_(random_);
      if (loud) {
        const double pitch = 300 + 200 * std::sin(2 * M_PI * 3 * t);
        phase_ += 2 * M_PI * pitch / 16000;
        v += 6000 * (0.6 + 0.4 * std::sin(2 * M_PI * 5 * t)) * std::sin(phase_);
      }
      s = static_cast<short>(std::lround(std::max(-32768.0, std::min(32767.0, v))));
    }
    return samples;
  }

 private:
  long n_ = 0;
  double phase_ = 0;
  // The fixed seed gives the same noise in each run, so a failure can be repeated.
  std::mt19937 random_{7};
  std::normal_distribution<double> noise_{0.0, 30.0};
};

// tof, the blocks (true = loud), eof.
std::string Stream(const std::vector<bool>& loud) {
  Audio audio;
  std::string stream = Record(kRecordTof);
  for (bool l : loud) stream += Record(kRecordData, audio.Block(l));
  return stream + Record(kRecordEof);
}

// A quiet stretch comes before the first burst and after each one: 100 with the lengths 80 and 120
// gives 100 + 80 + 100 + 120 + 100 = 500 blocks.
std::vector<bool> Bursts(int quiet, const std::vector<int>& lengths) {
  std::vector<bool> loud(quiet, false);
  for (int length : lengths) {
    loud.insert(loud.end(), length, true);
    loud.insert(loud.end(), quiet, false);
  }
  return loud;
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs Kavrel in the source directory (the shipped relative paths hold) with
// the input on a file and the output to a file; waits at most a minute.
Outcome RunKavrel(const std::string& settingsText, const std::string& input) {
  static int counter = 0;
  // The process id keeps the names of test programs running at once apart, and the counter those
  // of several calls in one program.
  const std::string base = testing::TempDir() + "vad_engine_" + std::to_string(getpid()) + "_" +
                           std::to_string(counter++);
  const std::string ini = base + ".ini", in = base + ".in", out = base + ".out",
                    err = base + ".err";
  // Each temporary stream closes at the end of its statement, so both files are complete before
  // the child opens them.
  std::ofstream(ini) << settingsText;
  std::ofstream(in, std::ios::binary) << input;
  Outcome outcome;
  const pid_t pid = fork();
  if (pid == 0) {
    const int fds[3] = {open(in.c_str(), O_RDONLY),
                        open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
                        open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)};
    // The files take the places of descriptors 0, 1 and 2, which exec leaves open for the engine.
    for (int i = 0; i < 3; ++i) dup2(fds[i], i);
    // _exit skips the exit handlers and the unwritten stream buffers that the child copied from
    // the test program and must not run or write a second time. The code 127 makes the caller's
    // status check fail.
    if (chdir(KAVREL_SOURCE_DIR) != 0) _exit(127);
    const std::string binary = std::string(KAVREL_BINARY_DIR) + "/engine/Kavrel";
    execl(binary.c_str(), binary.c_str(), ini.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  // With WNOHANG the call returns 0 as long as the engine runs, which leaves room to watch the
  // deadline. After SIGKILL a blocking waitpid collects the child, so no zombie stays behind.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "Kavrel did not end in time";
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // An engine ended by a signal has no exit code and gives -1, so it cannot pass for a success.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.out = ReadWhole(out);
  outcome.err = ReadWhole(err);
  for (const std::string& path : {ini, in, out, err}) std::remove(path.c_str());
  return outcome;
}

std::string ShippedSettings() {
  return ReadWhole(std::string(KAVREL_SOURCE_DIR) + "/data/settings/Kavrel.vad.ini");
}

std::vector<int32_t> Codes(const std::string& stream, std::size_t record) {
  std::vector<int32_t> codes;
  for (std::size_t at = 0; at + record <= stream.size(); at += record) {
    int32_t code = 0;
    std::memcpy(&code, &stream[at], 4);
    codes.push_back(code);
  }
  return codes;
}

// The marks with the number of data records before each.
std::vector<std::pair<int32_t, int>> Marks(const std::vector<int32_t>& codes) {
  // The codes tof, data, data, eof give (tof, 0) and (eof, 2): the number says at which output
  // frame a mark stands.
  std::vector<std::pair<int32_t, int>> marks;
  int data = 0;
  for (int32_t code : codes) {
    if (code == kRecordData) {
      ++data;
    } else {
      marks.emplace_back(code, data);
    }
  }
  return marks;
}

TEST(VadEngine, BracketsEachBurstWith104ByteRecordsAndSendsEveryFrame) {
  // Bursts at frames 100 .. 179 and 280 .. 399.
  const std::vector<bool> loud = Bursts(100, {80, 120});
  const Outcome o = RunKavrel(ShippedSettings(), Stream(loud));
  ASSERT_EQ(o.status, 0) << o.err;
  ASSERT_EQ(o.out.size() % kOutRecord, 0u);
  const std::vector<int32_t> codes = Codes(o.out, kOutRecord);
  const auto marks = Marks(codes);
  ASSERT_EQ(marks.size(), 6u) << o.err;
  EXPECT_EQ(marks[0], std::make_pair(kRecordTof, 0));
  // The six marks are tof, two pairs of start and end, and eof, so burst b has its start at 1 + 2
  // * b and its end at 2 + 2 * b. For the first burst the start has to fall at 60 to 100 and the
  // end at 180 to 220.
  const int bursts[2][2] = {{100, 180}, {280, 400}};
  for (int b = 0; b < 2; ++b) {
    EXPECT_EQ(marks[1 + 2 * b].first, kRecordStart);
    EXPECT_EQ(marks[2 + 2 * b].first, kRecordEnd);
    // The pre-roll and after-roll of 30 frames widen the utterance.
    EXPECT_LE(marks[1 + 2 * b].second, bursts[b][0]);
    EXPECT_GE(marks[1 + 2 * b].second, bursts[b][0] - 40);
    EXPECT_GE(marks[2 + 2 * b].second, bursts[b][1]);
    EXPECT_LE(marks[2 + 2 * b].second, bursts[b][1] + 40);
  }
  EXPECT_EQ(marks[5].first, kRecordEof);
  // One output per input, but for the two frames the delta window still holds.
  EXPECT_EQ(marks[5].second, static_cast<int>(loud.size()) - 2);
  for (std::size_t at = 0, k = 0; at < o.out.size(); at += kOutRecord, ++k) {
    // A mark is as long as a data record, with 100 zero bytes after its code, so a reader can step
    // through the stream with one record size.
    if (codes[k] != kRecordData) {
      EXPECT_EQ(o.out.substr(at + 4, 100), std::string(100, '\0'));
      continue;
    }
    float values[25];
    std::memcpy(values, &o.out[at + 4], sizeof values);
    for (float v : values) ASSERT_TRUE(std::isfinite(v)) << k;
  }
}

TEST(VadEngine, LongStreamKeepsOneOutputRecordPerInputRecord) {
  std::vector<bool> loud;
  // Eight bursts of 40 to 145 frames, one every 7 s.
  for (int k = 0; k < 6000; ++k) loud.push_back(k % 700 >= 400 && k % 700 < 440 + 15 * (k / 700));
  const Outcome o = RunKavrel(ShippedSettings(), Stream(loud));
  ASSERT_EQ(o.status, 0) << o.err;
  const auto marks = Marks(Codes(o.out, kOutRecord));
  ASSERT_GE(marks.size(), 2u);
  EXPECT_EQ(marks.front(), std::make_pair(kRecordTof, 0));
  EXPECT_EQ(marks.back(), std::make_pair(kRecordEof, 6000 - 2));
  int starts = 0;
  for (std::size_t i = 1; i + 1 < marks.size(); ++i) {
    // Between tof and eof the starts have to stand at odd positions and the ends at even ones, so
    // no utterance may open inside another.
    EXPECT_EQ(marks[i].first, i % 2 == 1 ? kRecordStart : kRecordEnd) << i;
    starts += marks[i].first == kRecordStart;
  }
  EXPECT_EQ(starts, 8);
}

// Three phrases with two-second pauses, spoken by espeak-ng and resampled to
// 16 kHz by sox, over a faint noise floor; skipped where the tools are missing.
TEST(VadEngine, SynthesisedSentenceWithPausesGivesOneUtterancePerPhrase) {
  if (std::system("command -v espeak-ng >/dev/null 2>&1 && command -v sox >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "espeak-ng or sox is not installed";
  }
  const std::string base = testing::TempDir() + "vad_speech_" + std::to_string(getpid());
  // The "pad 1 1" of sox puts one second of silence before and after the speech, which the check
  // on the first start relies on.
  const std::string command =
      "espeak-ng -m -w " + base +
      ".wav '<speak>The robot is listening now. <break time=\"2s\"/> "
      "Please say something to it. <break time=\"2s\"/> Thank you very much.</speak>' && sox " +
      base + ".wav -r 16000 -b 16 -c 1 -e signed-integer -t raw " + base + ".raw pad 1 1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string raw = ReadWhole(base + ".raw");
  std::remove((base + ".wav").c_str());
  std::remove((base + ".raw").c_str());
  std::vector<short> samples(raw.size() / 2);
  std::memcpy(samples.data(), raw.data(), samples.size() * 2);
  // Rounds up to whole blocks, because Record copies a full block: 1000 samples become (1000 +
  // 159) / 160 = 7 blocks, or 1120 samples.
  samples.resize((samples.size() + kSamples - 1) / kSamples * kSamples, 0);
  std::mt19937 random(3);
  std::uniform_int_distribution<int> floor(-20, 20);
  // The sum is an int, so it cannot overflow before it is clamped to the range of short.
  for (short& s : samples)
    s = static_cast<short>(std::max(-32768, std::min(32767, s + floor(random))));

  const int blocks = static_cast<int>(samples.size()) / kSamples;
  std::string input = Record(kRecordTof);
  for (int n = 0; n < blocks; ++n) {
    input += Record(kRecordData, std::vector<short>(samples.begin() + n * kSamples,
                                                    samples.begin() + (n + 1) * kSamples));
  }
  input += Record(kRecordEof);
  const Outcome o = RunKavrel(ShippedSettings(), input);
  ASSERT_EQ(o.status, 0) << o.err;
  const auto marks = Marks(Codes(o.out, kOutRecord));
  // Three phrases give three pairs of start and end, and tof and eof make it eight; a pause
  // bridged or a phrase split in two would change the count.
  ASSERT_EQ(marks.size(), 8u);
  EXPECT_EQ(marks.front(), std::make_pair(kRecordTof, 0));
  for (std::size_t i = 1; i < 7; ++i)
    EXPECT_EQ(marks[i].first, i % 2 == 1 ? kRecordStart : kRecordEnd) << i;
  // The one second of silence before the first phrase stays outside it.
  EXPECT_GT(marks[1].second, 50);
  EXPECT_EQ(marks.back(), std::make_pair(kRecordEof, blocks - 2));
}

TEST(VadEngine, FeatureChainWithDefaultsWrites108ByteRecords) {
  // /dev/null as the module file sets no keys, so the modules run on their defaults. With no
  // QIROvad in the routing table, start and end have to come from the input, and a record of 108
  // bytes holds 4 + 26 * 4, one value more than after QIROvad.
  const std::string settings =
      "inputFormat=FrameSync\ninputByteOrder=Little\noutputFormat=FrameSync\n"
      "outputByteOrder=Little\ninputFd=stdin\noutputFd=stdout\n"
      "SignalProcessingConfigFile=/dev/null\nModuleRoutingTable=QIROmfcc,QIROcms\n";
  Audio audio;
  std::string input = Record(kRecordTof) + Record(kRecordStart);
  for (int k = 0; k < 50; ++k) input += Record(kRecordData, audio.Block(k > 20));
  input += Record(kRecordEnd) + Record(kRecordEof);
  const Outcome o = RunKavrel(settings, input);
  ASSERT_EQ(o.status, 0) << o.err;
  ASSERT_EQ(o.out.size() % 108, 0u);
  std::vector<int32_t> expected = {kRecordTof, kRecordStart};
  // All 50 data records come out here; none is held back as in the streams above, which have no
  // end before eof.
  expected.insert(expected.end(), 50, kRecordData);
  expected.push_back(2);
  expected.push_back(10);
  EXPECT_EQ(Codes(o.out, 108), expected);
}

}  // namespace
