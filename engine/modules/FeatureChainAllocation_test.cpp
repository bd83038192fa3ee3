// Once running, the feature chain QIROmfcc -> QIROcms handles a frame without
// touching the heap: every heap allocation of the test process is counted
// while utterances pass through both modules after a warm-up.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "ModuleTestSupport.h"
#include "QIROCMS_main.h"
#include "QIROMFCC_main.h"
#include "QIROoptions.h"

static std::atomic<long> g_allocations{0};

// Out of line, so the compiler does not pair the inner malloc and free
// across inlined call sites.
[[gnu::noinline]] void* operator new(std::size_t size) {
  ++g_allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int kShift = 160;            // 10 ms at 16 kHz
constexpr int kUtteranceFrames = 120;  // per utterance, each opened by a tof
constexpr int kWarmUpUtterances = 4;   // longer than the mean-normalisation window
constexpr int kCountedUtterances = 4;

struct ChainCase {
  const char* name;
  const char* parameter;
  const char* cms;  // CMSType and its own options
};

const ChainCase kCases[] = {
    {"Shipped", "pow+cep+dpow+dcep", "CMSType=average\nQIROcms:AverageFrames=300"},
    {"UnlimitedAverage", "pow+cep+dpow+dcep", "CMSType=average\nQIROcms:AverageFrames=0"},
    {"TwoDeltaStagesTwoPass", "pow+c0+cep+dpow+dc0+dcep+ddpow+ddc0+ddcep", "CMSType=2pass"},
    {"OnePass", "c0+cep+dcep+ddcep", "CMSType=1pass"},
};

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class FeatureChainAllocationTest : public testing::TestWithParam<ChainCase> {
 protected:
  void SetUp() override {
    const ChainCase& c = GetParam();
    const std::string config =
        dir_.WriteConfig(std::string("QIROmfcc:Parameter=") + c.parameter +
                         "\nQIROcms:Parameter=" + c.parameter + "\nQIROcms:" + c.cms + "\n");
    std::string program = "dummy";
    std::string option = "-config=" + config;
    char* argv[] = {program.data(), option.data(), nullptr};
    ASSERT_EQ(mfcc_.Initialize(2, argv), 0);
    ASSERT_EQ(cms_.Initialize(2, argv), 0);
    for (int i = 0; i < kShift; ++i) block_[i] = static_cast<short>(3000 * std::sin(0.05 * i));
  }

  // Hands one event to QIROmfcc and every event it leads to on to QIROcms,
  // counting the normalised vectors that come out.
  void Deliver(int type, QIRO_Event* record) {
    QIRO_Event event = {type, record};
    mfcc_.Execute(QIRO_ADDR_MFCC_DATA, &event);
    QIRO_Event* got = nullptr;
    for (int address = events_.GetEvent(&got); address != -1; address = events_.GetEvent(&got)) {
      if (address == QIRO_ADDR_CMS_DATA) cms_.Execute(address, got);
      if (address == QIRO_ADDR_VAD_DATA && got->value == EPV_DATA) ++vectors_;
    }
  }

  void Utterance(int n) {
    Deliver(EPV_TOF, nullptr);
    for (int t = 0; t < kUtteranceFrames; ++t) {
      // A different block each frame, so that the deltas and means move.
      block_[t % kShift] = static_cast<short>(block_[t % kShift] + 37 * (n + t));
      QIRO_Event record = {kShift, block_};
      Deliver(EPV_DATA, &record);
    }
    Deliver(EPV_END, nullptr);
  }

  module_test::TempDir dir_;
  QIROevent2 events_;
  QIROoptions mfccOptions_;
  QIROoptions cmsOptions_;
  QIROmfcc mfcc_{&events_, &mfccOptions_};
  QIROcms cms_{&events_, &cmsOptions_};
  short block_[kShift] = {};
  long vectors_ = 0;
};

TEST_P(FeatureChainAllocationTest, FramesAfterWarmUpAllocateNothing) {
  int n = 0;
  while (n < kWarmUpUtterances) Utterance(n++);
  const long before = g_allocations;
  const long vectorsBefore = vectors_;
  while (n < kWarmUpUtterances + kCountedUtterances) Utterance(n++);
  const long allocations = g_allocations - before;
  // One vector per frame: the chain really ran.
  EXPECT_EQ(vectors_ - vectorsBefore, kCountedUtterances * kUtteranceFrames);
  EXPECT_EQ(allocations, 0);
}

INSTANTIATE_TEST_SUITE_P(Settings, FeatureChainAllocationTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ChainCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
