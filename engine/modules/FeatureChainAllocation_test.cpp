// Once running, the engines' module chains handle a frame without touching
// the heap: the feature chain QIROmfcc -> QIROcms, the whole voice-activity
// chain QIROmfcc -> QIROcms -> QIROvad and the noise suppressor QIROmmse.
// Every heap allocation of the test process is counted while utterances pass
// through a chain after a warm-up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "ModuleTestSupport.h"
#include "QIROCMS_main.h"
#include "QIROMFCC_main.h"
#include "QIROMMSE_main.h"
#include "QIROVAD_main.h"
#include "QIROoptions.h"

namespace {

constexpr int kShift = 160;        // 10 ms at 16 kHz
constexpr int kQuietFrames = 150;  // before and after the tone, longer than the
                                   // initial noise estimates and the end-pointer's lag
constexpr int kToneFrames = 100;
constexpr int kUtteranceFrames = kQuietFrames + kToneFrames + kQuietFrames;  // each opened by a tof
constexpr int kWarmUpUtterances = 4;  // longer than the mean-normalisation window
constexpr int kCountedUtterances = 4;

// A chain runs from the module at `entry` to the address `exit`, whose data
// events are its output. Module addresses grow along the engine's chains, so
// the modules on it are those with entry <= address < exit.
struct ChainCase {
  const char* name;
  int entry;
  int exit;
  const char* settings;  // shipped module option file, or "" for none
  const char* options;   // further option lines, overriding the file's
  bool vectorPerFrame;   // the output has exactly one vector per input frame
};

using module_test::DataAddressOf;
using module_test::OutputAddressOf;

const int kMmse = DataAddressOf("QIROmmse");
const int kMfcc = DataAddressOf("QIROmfcc");
const int kCms = DataAddressOf("QIROcms");
const int kVad = DataAddressOf("QIROvad");
constexpr int kOut = QIRO_ADDR_OUTPUT;

const ChainCase kCases[] = {
    {"FeaturesShipped", kMfcc, kVad, "",
     "QIROmfcc:Parameter=pow+cep+dpow+dcep\nQIROcms:Parameter=pow+cep+dpow+dcep\n"
     "QIROcms:CMSType=average\nQIROcms:AverageFrames=300",
     true},
    {"FeaturesUnlimitedAverage", kMfcc, kVad, "",
     "QIROmfcc:Parameter=pow+cep+dpow+dcep\nQIROcms:Parameter=pow+cep+dpow+dcep\n"
     "QIROcms:CMSType=average\nQIROcms:AverageFrames=0",
     true},
    {"FeaturesTwoDeltaStagesTwoPass", kMfcc, kVad, "",
     "QIROmfcc:Parameter=pow+c0+cep+dpow+dc0+dcep+ddpow+ddc0+ddcep\n"
     "QIROcms:Parameter=pow+c0+cep+dpow+dc0+dcep+ddpow+ddc0+ddcep\nQIROcms:CMSType=2pass",
     true},
    {"FeaturesOnePass", kMfcc, kVad, "",
     "QIROmfcc:Parameter=c0+cep+dcep+ddcep\nQIROcms:Parameter=c0+cep+dcep+ddcep\n"
     "QIROcms:CMSType=1pass",
     true},
    {"VoiceActivityShipped", kMfcc, kOut, "data/settings/vad_modules.conf", "", false},
    // Noise level re-estimated from a short history, speech frames only,
    // utterances opened at tof: the queues the shipped settings leave idle.
    {"VoiceActivitySequentialNoise", kMfcc, kOut, "data/settings/vad_modules.conf",
     "QIROvad:PowerNoiseSequentialEstimation=on\nQIROvad:PowerNoiseBufferLength=20\n"
     "QIROvad:SendSpeechOnly=yes\nQIROvad:Tof_eq_StartMark=on",
     false},
    // The level as the median of the noise history, taken in a scratch copy.
    {"VoiceActivityMedianNoise", kMfcc, kOut, "data/settings/vad_modules.conf",
     "QIROvad:PowerNoiseSequentialEstimation=on\nQIROvad:PowerNoiseBufferLength=20\n"
     "QIROvad:PowerNoiseStatistic=median",
     false},
    {"NoiseSuppressionShipped", kMmse, kMfcc, "data/settings/mmse_modules.conf", "", false},
    // The noise tracked and the model rebuilt as often as the tracker finds it worth.
    {"NoiseSuppressionTracking", kMmse, kMfcc, "data/settings/mmse_modules.conf",
     "QIROmmse:NoiseTracking=on\nQIROmmse:NoiseUpdateInterval=10", false},
};

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

std::string ReadFile(const std::string& path) {
  std::ostringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

bool OnChain(const ChainCase& c, int address) { return c.entry <= address && address < c.exit; }

class ModuleChainAllocationTest : public testing::TestWithParam<ChainCase> {
 protected:
  void SetUp() override {
    // The shipped option files name their models relative to the source tree.
    ASSERT_EQ(chdir(KAVREL_SOURCE_DIR), 0);
    const ChainCase& c = GetParam();
    std::string text = *c.settings ? ReadFile(c.settings) : std::string();
    const std::string config = dir_.WriteConfig(text + "\n" + c.options + "\n");
    std::string program = "dummy";
    std::string option = "-config=" + config;
    char* argv[] = {program.data(), option.data(), nullptr};
    if (OnChain(c, kMmse)) {
      ASSERT_EQ(mmse_.Initialize(2, argv), 0);
    }
    if (OnChain(c, kMfcc)) {
      ASSERT_EQ(mfcc_.Initialize(2, argv), 0);
    }
    if (OnChain(c, kCms)) {
      ASSERT_EQ(cms_.Initialize(2, argv), 0);
    }
    if (OnChain(c, kVad)) {
      ASSERT_EQ(vad_.Initialize(2, argv), 0);
    }
  }

  void Execute(int address, QIRO_Event* event) {
    if (address == kMmse) mmse_.Execute(address, event);
    if (address == kMfcc) mfcc_.Execute(address, event);
    if (address == kCms) cms_.Execute(address, event);
    if (address == kVad) vad_.Execute(address, event);
  }

  // Hands one event to the chain's first module and every event that leads
  // to on along the chain, counting what comes out at its end.
  void Deliver(int type, QIRO_Event* record) {
    const ChainCase& c = GetParam();
    QIRO_Event event = {type, record};
    Execute(c.entry, &event);
    QIRO_Event* got = nullptr;
    for (int address = events_.GetEvent(&got); address != -1; address = events_.GetEvent(&got)) {
      if (address != c.exit) {
        Execute(address, got);
      } else if (got->value == EPV_DATA) {
        ++vectors_;
      } else if (got->value == EPV_START) {
        ++starts_;
      } else if (got->value == EPV_END) {
        ++ends_;
      }
    }
  }

  // Quiet noise around a loud modulated tone: the voice-activity chain opens
  // and closes an utterance, the suppressor has noise to estimate.
  void Utterance(int n) {
    Deliver(EPV_TOF, nullptr);
    for (int t = 0; t < kUtteranceFrames; ++t) {
      const bool loud = t >= kQuietFrames && t < kQuietFrames + kToneFrames;
      for (int i = 0; i < kShift; ++i) {
        const long s = (static_cast<long>(n) * kUtteranceFrames + t) * kShift + i;
        const double noise = static_cast<double>(s * 7919 % 61) - 30;
        const double tone = loud ? 6000 * std::sin(0.12 * s + std::sin(0.001 * s)) : 0.0;
        block_[i] = static_cast<short>(noise + tone);
      }
      QIRO_Event record = {kShift, block_};
      Deliver(EPV_DATA, &record);
    }
    Deliver(EPV_END, nullptr);
  }

  module_test::TempDir dir_;
  QIROevent2 events_;
  QIROoptions mmseOptions_;
  QIROoptions mfccOptions_;
  QIROoptions cmsOptions_;
  QIROoptions vadOptions_;
  QIROmmse mmse_{&events_, &mmseOptions_, OutputAddressOf<QIROmmse>()};
  QIROmfcc mfcc_{&events_, &mfccOptions_, OutputAddressOf<QIROmfcc>()};
  QIROcms cms_{&events_, &cmsOptions_, OutputAddressOf<QIROcms>()};
  QIROvad vad_{&events_, &vadOptions_, OutputAddressOf<QIROvad>()};
  short block_[kShift] = {};
  long vectors_ = 0;
  long starts_ = 0;
  long ends_ = 0;
};

TEST_P(ModuleChainAllocationTest, FramesAfterWarmUpAllocateNothing) {
  const ChainCase& c = GetParam();
  int n = 0;
  while (n < kWarmUpUtterances) Utterance(n++);
  const long before = HeapAllocations();
  const long vectorsBefore = vectors_;
  const long startsBefore = starts_;
  const long endsBefore = ends_;
  while (n < kWarmUpUtterances + kCountedUtterances) Utterance(n++);
  const long allocations = HeapAllocations() - before;
  // The chain really ran: vectors came out, and the end-pointer switched
  // both ways in every utterance.
  if (c.vectorPerFrame) {
    EXPECT_EQ(vectors_ - vectorsBefore, kCountedUtterances * kUtteranceFrames);
  } else {
    EXPECT_GE(vectors_ - vectorsBefore, kCountedUtterances * kToneFrames);
  }
  if (c.exit == QIRO_ADDR_OUTPUT) {
    EXPECT_GE(starts_ - startsBefore, kCountedUtterances);
    EXPECT_GE(ends_ - endsBefore, kCountedUtterances);
  }
  EXPECT_EQ(allocations, 0);
}

INSTANTIATE_TEST_SUITE_P(Settings, ModuleChainAllocationTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ChainCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
