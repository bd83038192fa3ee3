#include "QIROSpeechRecognition.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "RecordLayout.h"

namespace {

using record::kFrameSync;
using record::kNoHeader;

// What the fake modules were asked to do, in call order.
std::vector<std::string> calls;

// How one fake module behaves; set by each test before Initialize.
struct FakeBehaviour {
  int initResult = 0;
  int dim = 2;            // in and out dimension, 16-bit samples
  int framesPerData = 1;  // frames put for every data frame
  int framesAtEnd = 0;    // frames flushed before end
  int marksPerData = 0;   // start marks put after the frames of every data frame
  bool throwOnData = false;
};

// A module following the module contract: a reused output-record pool, frames
// to the next stage, marks passed on. Frame k made from input frame x holds
// (x[0] + 100 * k, tag).
template <int Tag>
class FakeModule final : public HostedModule {
 public:
  static FakeBehaviour behaviour;

  using HostedModule::HostedModule;

  int Initialize(int argc, char** argv) override {
    calls.push_back("init" + std::to_string(Tag) + " " + std::to_string(argc) + " " + argv[0] +
                    " " + argv[1]);
    return behaviour.initResult;
  }
  void GetDataParam(int* inType, int* inDim, int* outType, int* outDim) const override {
    *inType = *outType = 1;
    *inDim = *outDim = behaviour.dim;
  }
  void Execute(int address, QIRO_Event* event) override {
    calls.push_back("exec" + std::to_string(Tag) + " " + std::to_string(address) + " " +
                    std::to_string(event->value));
    next_ = 0;
    switch (event->value) {
      case EPV_DATA: {
        if (behaviour.throwOnData) throw std::runtime_error("fake failure");
        const short first =
            static_cast<const short*>(static_cast<QIRO_Event*>(event->data)->data)[0];
        Put(first, behaviour.framesPerData);
        for (int k = 0; k < behaviour.marksPerData; ++k) {
          PutMark(EPV_START);
        }
        break;
      }
      case EPV_END:
        Put(-1, behaviour.framesAtEnd);
        PutMark(EPV_END);
        break;
      case EPV_STATUS_REQUEST1:
        events_->PutEvent(QIRO_ADDR_HOST_STATUS, 1, nullptr);
        break;
      case EPV_INIT:
        break;
      default:
        PutMark(event->value);
    }
  }
  void Terminate(int) override { calls.push_back("term" + std::to_string(Tag)); }

 private:
  void Put(short first, int frames) {
    for (int k = 0; k < frames; ++k, ++next_) {
      if (next_ == pool_.size()) {
        samples_.emplace_back(behaviour.dim);
        pool_.push_back({behaviour.dim, samples_.back().data()});
      }
      short* samples = samples_[next_].data();
      samples[0] = static_cast<short>(first + 100 * k);
      samples[1] = Tag;
      PutData(&pool_[next_]);
    }
  }

  // Deques keep the records in place as the pool grows.
  std::deque<std::vector<short>> samples_;
  std::deque<QIRO_Event> pool_;
  std::size_t next_ = 0;
};

template <int Tag>
FakeBehaviour FakeModule<Tag>::behaviour;

using FakeMmse = FakeModule<0>;
using FakeMfcc = FakeModule<1>;
using FakeVad = FakeModule<3>;

// The engine's table with fakes in the places of QIROmmse, QIROmfcc and QIROvad,
// QIROcms left out of the build and QIROofe out of the table.
const ModuleTable& FakeTable() {
  static const ModuleTable table = [] {
    ModuleTable fakes;
    for (ModuleTableEntry entry : DefaultModuleTable()) {
      const std::string name = entry.name;
      if (name == "QIROofe") continue;
      entry.create = name == "QIROmmse"   ? &CreateModule<FakeMmse>
                     : name == "QIROmfcc" ? &CreateModule<FakeMfcc>
                     : name == "QIROvad"  ? &CreateModule<FakeVad>
                                          : nullptr;
      fakes.push_back(entry);
    }
    return fakes;
  }();
  return table;
}

// One output record as the run loop would receive it.
struct Out {
  int32_t code;
  short first;
  short second;
  bool operator==(const Out& o) const {
    return code == o.code && first == o.first && second == o.second;
  }
};

std::ostream& operator<<(std::ostream& os, const Out& o) {
  return os << "{" << o.code << "," << o.first << "," << o.second << "}";
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    FakeMmse::behaviour = FakeMfcc::behaviour = FakeVad::behaviour = FakeBehaviour();
  }

  int Init(std::vector<unsigned char> table, unsigned char in = kFrameSync,
           unsigned char out = kFrameSync, bool timeStamp = false) {
    return host_.Initialize(table, in, out, "mods.conf", "", "", timeStamp, false, {});
  }

  // Sends one frame-sync record (2 samples) and drains the output.
  void Send(int32_t code, short first = 0) {
    char record[8] = {};
    std::memcpy(record, &code, 4);
    std::memcpy(record + 4, &first, 2);
    ASSERT_EQ(host_.SetInputData(sizeof record, record), 0);
    Drain();
  }

  void Drain(int len = 8) {
    std::string text;
    char record[8];
    while (host_.GetOutputData(len, record, text) == 0) {
      Out o = {};
      if (len == 8) {
        std::memcpy(&o.code, record, 4);
        std::memcpy(&o.first, record + 4, 2);
        std::memcpy(&o.second, record + 6, 2);
      } else {
        o.code = -99;  // headerless
        std::memcpy(&o.first, record, 2);
        std::memcpy(&o.second, record + 2, 2);
      }
      outputs_.push_back(o);
    }
  }

  QIROSpeechRecognition host_{FakeTable()};
  std::vector<Out> outputs_;
};

TEST(FrameSyncCodesTest, MapBothWays) {
  const int pairs[][2] = {{0, 1}, {1, 2}, {2, 4}, {9, 0x200000}, {10, 0x100000}};
  for (const auto& p : pairs) {
    EXPECT_EQ(QIROSpeechRecognition::FrameSyncToEPV(p[0]), p[1]);
    EXPECT_EQ(QIROSpeechRecognition::EPVToFrameSync(p[1]), p[0]);
  }
  for (int code : {-1, 3, 5, 8, 11}) EXPECT_EQ(QIROSpeechRecognition::FrameSyncToEPV(code), -1);
  for (int type : {0, 3, 0x10000, 0x20000, 0x80000}) {
    EXPECT_EQ(QIROSpeechRecognition::EPVToFrameSync(type), -1);
  }
}

TEST_F(HostTest, InitializesModulesInFixedOrderAndRefusesASecondTime) {
  ASSERT_EQ(Init({3, 1, 0}), 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"init0 2 dummy -config=mods.conf",
                                             "init1 2 dummy -config=mods.conf",
                                             "init3 2 dummy -config=mods.conf"}));
  calls.clear();
  EXPECT_EQ(Init({0}), -5);
  EXPECT_TRUE(calls.empty());

  // Init events wait for the first Execute, in the fixed order.
  EXPECT_EQ(host_.Execute(-5, nullptr), 0);
  EXPECT_EQ(calls,
            (std::vector<std::string>{"exec0 196608 0", "exec1 262144 0", "exec3 327680 0"}));
}

TEST_F(HostTest, AnyFailingModuleInitializationFailsAfterAllWereTried) {
  for (FakeBehaviour* failing : {&FakeMmse::behaviour, &FakeVad::behaviour}) {
    SetUp();
    failing->initResult = 1;
    QIROSpeechRecognition host(FakeTable());
    EXPECT_EQ(host.Initialize({0, 1, 3}, kFrameSync, kFrameSync, "m", "", "", false, false, {}),
              -9);
    EXPECT_EQ(calls.size(), 3u);
  }
}

TEST_F(HostTest, MissingSideModulesAndUnbuiltModulesAreRefused) {
  EXPECT_EQ(Init({4, 0}), -4);  // a decoder first: no input side
  QIROSpeechRecognition second(FakeTable());
  testing::internal::CaptureStderr();
  EXPECT_EQ(second.Initialize({0, 2}, kFrameSync, kFrameSync, "m", "", "", false, false, {}), -9);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "The module QIROcms is not available in this build of the engine.\n");
  QIROSpeechRecognition notInitialized(FakeTable());
  EXPECT_EQ(notInitialized.Start(), -1);
  EXPECT_EQ(notInitialized.End(), -1);
  EXPECT_EQ(notInitialized.Cancel(), -1);
}

TEST_F(HostTest, MarksAndFramesLeaveInOrderWithEndAfterFlushedFrames) {
  FakeMmse::behaviour.framesAtEnd = 2;
  ASSERT_EQ(Init({0}), 0);
  int size = 0, count = 0;
  host_.GetInputSize(size, count);
  EXPECT_EQ(size * 10 + count, 22);
  EXPECT_EQ(host_.Start(), 0);  // frame-sync input carries its own marks
  Drain();
  EXPECT_TRUE(outputs_.empty());

  Send(9);
  Send(1);
  Send(0, 5);
  Send(5, 7);   // unknown code: nothing
  Send(-1, 7);  // likewise
  Send(2);
  Send(10);
  EXPECT_EQ(outputs_,
            (std::vector<Out>{
                {9, 0, 0}, {1, 0, 0}, {0, 5, 0}, {0, -1, 0}, {0, 99, 0}, {2, 0, 0}, {10, 0, 0}}));
}

TEST_F(HostTest, EveryQueuedFrameKeepsItsOwnSamples) {
  // The first stage puts three frames for one input; the last stage runs three
  // times before the output is drained, reusing its one record each time.
  FakeMmse::behaviour.framesPerData = 3;
  ASSERT_EQ(Init({0, 1}), 0);
  Send(0, 1);
  EXPECT_EQ(outputs_, (std::vector<Out>{{0, 1, 1}, {0, 101, 1}, {0, 201, 1}}));
}

TEST_F(HostTest, AbsentMiddleStageCutsTheChain) {
  ASSERT_EQ(Init({0, 3}), 0);
  Send(0, 4);
  EXPECT_EQ(outputs_, (std::vector<Out>{{0, 4, 0}}));
  for (const std::string& call : calls) EXPECT_NE(call, "exec3 67108864 1");
}

TEST_F(HostTest, HeaderlessInputGetsMarksFromStartAndEnd) {
  FakeMmse::behaviour.framesAtEnd = 1;
  ASSERT_EQ(Init({0}, kNoHeader, kFrameSync), 0);
  ASSERT_EQ(host_.Start(), 0);
  Drain();
  char record[4] = {};
  const short sample = 42;
  std::memcpy(record, &sample, 2);
  ASSERT_EQ(host_.SetInputData(sizeof record, record), 0);
  Drain();
  ASSERT_EQ(host_.End(), 0);
  Drain();
  EXPECT_EQ(outputs_, (std::vector<Out>{
                          {9, 0, 0}, {1, 0, 0}, {0, 42, 0}, {0, -1, 0}, {2, 0, 0}, {10, 0, 0}}));
}

TEST_F(HostTest, HeaderlessOutputCarriesFramesOnly) {
  ASSERT_EQ(Init({0}, kFrameSync, kNoHeader), 0);
  char record[8] = {};
  for (int32_t code : {9, 1, 0, 2, 10}) {
    std::memcpy(record, &code, 4);
    record[4] = 3;
    ASSERT_EQ(host_.SetInputData(sizeof record, record), 0);
  }
  Drain(4);
  EXPECT_EQ(outputs_, (std::vector<Out>{{-99, 3, 0}}));
}

TEST_F(HostTest, ShortRecordOrThrowingModuleFailsTheRecord) {
  ASSERT_EQ(Init({0}), 0);
  char record[8] = {};
  EXPECT_EQ(host_.SetInputData(6, record), -4);  // data record without its payload
  FakeMmse::behaviour.throwOnData = true;
  EXPECT_EQ(host_.SetInputData(8, record), -4);
}

// A record that releases more events than the store can ever hold fails, with the store's
// message once, instead of going on with events lost.
TEST_F(HostTest, ARecordThatOverflowsTheEventStoreFails) {
  FakeMmse::behaviour.marksPerData = QIROevent2::kMaxCapacity + 10;
  ASSERT_EQ(Init({0}), 0);
  char record[8] = {};
  testing::internal::CaptureStderr();
  EXPECT_EQ(host_.SetInputData(sizeof record, record), -4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "@I/Ocontrol ERROR : Event Stack Overflow.\n");
}

TEST_F(HostTest, TimeStampsReportOnceForEveryEofAtTheOutput) {
  ASSERT_EQ(Init({0}, kFrameSync, kFrameSync, true), 0);
  testing::internal::CaptureStderr();
  Send(9);
  Send(0, 1);
  Send(0, 2);
  Send(10);
  Send(9);
  Send(10);
  const std::string err = testing::internal::GetCapturedStderr();
  std::size_t reports = 0;
  for (std::size_t at = err.find("TIMESTAMP FirstInputTime="); at != std::string::npos;
       at = err.find("TIMESTAMP FirstInputTime=", at + 1)) {
    ++reports;
  }
  EXPECT_EQ(reports, 2u);
  EXPECT_NE(err.find("\nRTF = "), std::string::npos);
}

TEST_F(HostTest, RetryAfterAFailedInitializeStartsAfresh) {
  FakeVad::behaviour.initResult = 1;
  ASSERT_EQ(Init({0, 3}), -9);
  FakeVad::behaviour.initResult = 0;
  ASSERT_EQ(Init({0}), 0);
  int address = 0, inType = 0, inDim = 0, outType = 0, outDim = 0;
  EXPECT_EQ(host_.GetDataParam(3, &address, &inType, &inDim, &outType, &outDim), -1);
  Send(0, 6);
  EXPECT_EQ(outputs_, (std::vector<Out>{{0, 6, 0}}));
}

TEST_F(HostTest, DestructionTerminatesModulesInFixedOrder) {
  {
    QIROSpeechRecognition host(FakeTable());
    ASSERT_EQ(host.Initialize({3, 0}, kFrameSync, kFrameSync, "m", "", "", false, false, {}), 0);
    calls.clear();
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"term0", "term3"}));
}

}  // namespace
