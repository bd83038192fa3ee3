// Runs the built Kavrel with the shipped noise-suppression and voice-activity settings on the
// short streams of engine/testdata/golden and compares the output with the one recorded there
// (tools/make-golden), so that faster code cannot change the results beyond rounding: record
// types and counts (hence start and end marks) identical, 16-bit samples within 1 and at least
// 99.9 % of them identical, feature values within a relative 1e-4 (absolute below magnitude 1).
// Each case runs with both byte orders (a big-endian run must give the same values) and on both
// builds of the vectorised loops: the processor's own and the plain one (KAVREL_PLAIN_DSP=1).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kTop = KAVREL_SOURCE_DIR;
const std::string kGolden = kTop + "/engine/testdata/golden/";

std::string ReadWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Reverses the header word and every element of `element` bytes of each record.
std::string Swapped(std::string data, int recordSize, int element) {
  for (std::size_t r = 0; r + recordSize <= data.size(); r += recordSize) {
    std::reverse(&data[r], &data[r] + 4);
    for (int i = 4; i + element <= recordSize; i += element) {
      std::reverse(&data[r + i], &data[r + i] + element);
    }
  }
  return data;
}

// The shipped settings file with the given byte order and named input and output files.
std::string Settings(const std::string& engine, const std::string& order, const std::string& in,
                     const std::string& out) {
  std::istringstream shipped(ReadWhole(kTop + "/data/settings/Kavrel." + engine + ".ini"));
  std::string text, line;
  while (std::getline(shipped, line)) {
    const std::string key = line.substr(0, line.find('='));
    if (key == "inputFd" || key == "outputFd" || key == "inputByteOrder" ||
        key == "outputByteOrder")
      continue;
    text += line + "\n";
  }
  return text + "inputFd=" + in + "\noutputFd=" + out + "\ninputByteOrder=" + order +
         "\noutputByteOrder=" + order + "\n";
}

// Runs Kavrel on `settings` from the repository's top (the shipped paths are relative to it);
// stopped after a generous bound. Returns its exit status, -1 when it did not exit.
int RunKavrel(const std::string& settings, bool plain) {
  const std::string binary = std::string(KAVREL_BINARY_DIR) + "/engine/Kavrel";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(kTop.c_str()) != 0 || !std::freopen("/dev/null", "w", stderr)) _exit(127);
    if (plain ? setenv("KAVREL_PLAIN_DSP", "1", 1) : unsetenv("KAVREL_PLAIN_DSP")) _exit(127);
    execl(binary.c_str(), binary.c_str(), settings.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) return -1;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int32_t Code(const std::string& data, std::size_t record, int recordSize) {
  int32_t code = 0;
  std::memcpy(&code, &data[record * recordSize], 4);
  return code;
}

// Same record types in the same order, samples within 1, at least 99.9 % identical.
void CompareSamples(const std::string& got, const std::string& want) {
  const int size = 4 + 2 * 160;
  ASSERT_EQ(got.size() % size, 0u);
  ASSERT_EQ(got.size(), want.size()) << "record count differs";
  long total = 0, same = 0;
  for (std::size_t r = 0; r < want.size() / size; ++r) {
    ASSERT_EQ(Code(got, r, size), Code(want, r, size)) << "record " << r;
    for (int i = 0; i < 160; ++i) {
      int16_t a = 0, b = 0;
      std::memcpy(&a, &got[r * size + 4 + 2 * i], 2);
      std::memcpy(&b, &want[r * size + 4 + 2 * i], 2);
      ASSERT_LE(std::abs(a - b), 1) << "record " << r << " sample " << i;
      ++total;
      same += a == b;
    }
  }
  EXPECT_GE(same, total - total / 1000) << same << " of " << total << " samples identical";
}

// Same record types in the same order, values within a relative 1e-4.
void CompareFeatures(const std::string& got, const std::string& want) {
  const int size = 4 + 4 * 25;
  ASSERT_EQ(got.size() % size, 0u);
  ASSERT_EQ(got.size(), want.size()) << "record count differs";
  for (std::size_t r = 0; r < want.size() / size; ++r) {
    ASSERT_EQ(Code(got, r, size), Code(want, r, size)) << "record " << r;
    for (int i = 0; i < 25; ++i) {
      float a = 0, b = 0;
      std::memcpy(&a, &got[r * size + 4 + 4 * i], 4);
      std::memcpy(&b, &want[r * size + 4 + 4 * i], 4);
      const double scale = std::max({1.0, std::fabs(double(a)), std::fabs(double(b))});
      ASSERT_LE(std::fabs(double(a) - b), 1e-4 * scale)
          << "record " << r << " value " << i << ": " << a << " against " << b;
    }
  }
}

struct Case {
  const char* stream;
  const char* engine;  // "mmse" or "vad"
  const char* order;   // "Little" or "Big"
  bool plain;          // the plain build of the vectorised loops
};

// Listings show the case, not the addresses of its strings.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.stream << " " << c.engine << " " << c.order;
}

class GoldenOutput : public testing::TestWithParam<Case> {};

TEST_P(GoldenOutput, MatchesTheRecordedOutput) {
  const Case c = GetParam();
  const bool big = std::string(c.order) == "Big";
  const bool samples = std::string(c.engine) == "mmse";
  const int outSize = samples ? 4 + 2 * 160 : 4 + 4 * 25;
  const std::string base = testing::TempDir() + "golden_" + std::to_string(getpid()) + "_" +
                           c.stream + "_" + c.engine + "_" + c.order + (c.plain ? "_plain" : "");
  std::string input = ReadWhole(kGolden + c.stream + ".in.fs");
  ASSERT_FALSE(input.empty()) << "missing fixture " << c.stream;
  if (big) input = Swapped(input, 4 + 2 * 160, 2);
  std::ofstream(base + ".in", std::ios::binary) << input;
  std::ofstream(base + ".ini", std::ios::binary)
      << Settings(c.engine, c.order, base + ".in", base + ".out");

  EXPECT_EQ(RunKavrel(base + ".ini", c.plain), 0);
  std::string got = ReadWhole(base + ".out");
  if (big) got = Swapped(got, outSize, samples ? 2 : 4);
  const std::string want = ReadWhole(kGolden + c.stream + "." + c.engine + ".fs");
  for (const char* suffix : {".in", ".ini", ".out"}) std::remove((base + suffix).c_str());

  ASSERT_FALSE(want.empty());
  if (samples) {
    CompareSamples(got, want);
  } else {
    CompareFeatures(got, want);
  }
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (const char* stream : {"noisy_speech", "silence", "clipping", "restart"})
    for (const char* engine : {"mmse", "vad"})
      for (const char* order : {"Little", "Big"})
        for (bool plain : {false, true}) cases.push_back({stream, engine, order, plain});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Streams, GoldenOutput, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.stream) + "_" + info.param.engine + "_" +
                                  info.param.order + (info.param.plain ? "_plain" : "");
                         });

}  // namespace
