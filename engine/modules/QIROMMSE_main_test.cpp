/*
 * Drives the noise suppression module through the same kind of harness, here with samples coming
 * out as well as going in. A fixture writes a tiny speech model and an option file naming it,
 * because the module refuses to start without a model it can open. Execute() sends one event and
 * checks the size of each block put in reply. The tests cover the defaults, refused options, the
 * passing on of marks, the hold-back until enough noise frames have arrived, and the rule that
 * every block put in gives one block out by the end.
 */
#include "QIROMMSE_main.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ModuleTestSupport.h"

namespace {

using module_test::Append;
using module_test::DataAddressOf;
using module_test::Harness;
using module_test::SamplePut;
using module_test::TempDir;

using Put = SamplePut;

// Both the model text and the FilterBankOrder line are written from this, so the two agree.
constexpr int kChannels = 4;

// A tiny clean-speech model of four channels.
std::string CleanModelText() {
  // Gives "4", "1" and "1.0" on lines of their own, then one line per channel, from "8.000000 4.0"
  // down to "7.400000 4.0"; std::to_string writes six decimals.
  std::string text = std::to_string(kChannels) + "\n1\n1.0\n";
  for (int i = 0; i < kChannels; ++i) text += std::to_string(8.0 - 0.2 * i) + " 4.0\n";
  return text;
}

// A temporary directory with the model and the option file that names it.
class Fixture {
 public:
  // Empty until WriteConfig has been called, so a test writes its options first.
  std::string ConfigPath() const { return configPath_; }

  // Writes the option file: the channel count and model lines, then the extra lines.
  void WriteConfig(const std::string& extra) {
    // The extra lines come last so that a test can override the two lines written here: the
    // refusal cases for FilterBankOrder and CleanSpeechGMM rely on the later line winning.
    configPath_ =
        dir_.Write("modules.conf", "QIROmmse:FilterBankOrder=" + std::to_string(kChannels) +
                                       "\nQIROmmse:CleanSpeechGMM=" + model_ + "\n" + extra);
  }

 private:
  // Must stay ahead of model_, whose initialiser writes into this directory; members are
  // initialised in the order they are declared.
  TempDir dir_;
  std::string model_ = dir_.Write("clean.gmm", CleanModelText());
  std::string configPath_;
};

// Holds one module with its option files. Nothing is initialised up front, so a test can choose
// its options or send events to a module that is not yet built.
class QIROmmseTest : public ::testing::Test {
 protected:
  int Initialize(const std::string& configPath) { return h_.Initialize(configPath); }

  // Delivers one event to the module (a data event with one frame shift of
  // `samples` when given) and returns what it put.
  std::vector<Put> Execute(int type, const short* samples = nullptr) {
    // The shift is 0 until Initialize has succeeded, so sample blocks may be sent only after that.
    // `samples` must point to at least one shift of values.
    const int shift = module_.FrameShiftSamples();
    std::vector<short> frame;
    QIRO_Event record = {shift, nullptr};
    if (samples != nullptr) {
      // The samples are copied into a local buffer that outlives the delivery, and the record
      // points at the copy.
      frame.assign(samples, samples + shift);
      record.data = frame.data();
    }
    // Without samples the event is delivered with no record at all, as for the marks.
    std::vector<Put> puts = h_.Deliver(type, samples != nullptr ? &record : nullptr);
    for (const Put& put : puts) {
      if (put.type == EPV_DATA) {
        // Checked on every call, so each test that uses Execute also proves that output blocks are
        // one full shift long.
        EXPECT_EQ(put.values.size(), static_cast<std::size_t>(shift));
      }
    }
    return puts;
  }

  Fixture fixture_;
  Harness<QIROmmse, short> h_;
  // A shortcut into the harness; it must be declared after h_, which it refers to.
  QIROmmse& module_ = h_.module();
};

// At 16000 Hz the 20 ms frame is 320 samples and the 10 ms shift 160; 100 ms of initial noise at
// that shift is 10 frames. Input and output are both type 1.
TEST_F(QIROmmseTest, DefaultsGiveTenMillisecondBlocksAndTenNoiseFrames) {
  fixture_.WriteConfig("");
  testing::internal::CaptureStderr();
  ASSERT_EQ(Initialize(fixture_.ConfigPath()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(module_.FrameLengthSamples(), 320);
  EXPECT_EQ(module_.FrameShiftSamples(), 160);
  EXPECT_EQ(module_.InitialNoiseFrames(), 10);
  EXPECT_EQ(h_.DataParams(), (std::vector<int>{1, 160, 1, 160}));
}

// The block handed to the option library is written from MmseOptions; the
// option list has always shown it so.
TEST(QIROmmseDefaultsTest, BlockIsWrittenFromTheOptionsInReadingOrder) {
  // CleanSpeechGMM has an empty default, which is refused as not set, so these defaults alone
  // cannot start the module. There is no ZeroPadLength line, since this module reads the shared
  // filter-bank options without one.
  EXPECT_EQ(QIROmmse::DefaultsText(),
            "FilterBankOrder=24\n"
            "FrameLength=20.0\n"
            "FrameShift=10.0\n"
            "SamplingFrequency=16000\n"
            "CutoffHighFrequency=8000.0\n"
            "CutoffLowFrequency=0.0\n"
            "Preemphasis=0.98\n"
            "CleanSpeechGMM=\n"
            "InitialNoiseLength=100.0\n"
            "NoiseTracking=off\n"
            "NoiseUpdateInterval=200.0\n"
            "NoiseAdditionPower=1.0\n"
            "GainExponent=1.0\n"
            "GainAdditionPower=0.0\n"
            "FilterDesign=mel\n");
}

// One refused setting: the option lines, each with its module prefix, and everything that must
// then appear on stderr.
struct BadOption {
  const char* line;
  const char* message;
};

// Lets GoogleTest show a case by its option text instead of its raw bytes.
void PrintTo(const BadOption& c, std::ostream* out) { *out << module_test::OneLine(c.line); }

class QIROmmseOptionTest : public ::testing::TestWithParam<BadOption> {};

// The model and the other options are valid, so the refusal can come only from the line under
// test.
TEST_P(QIROmmseOptionTest, RefusedWithItsMessage) {
  Fixture fixture;
  fixture.WriteConfig(std::string(GetParam().line) + "\n");
  Harness<QIROmmse, short> h;
  std::string err;
  EXPECT_EQ(h.InitializeQuietly(fixture.ConfigPath(), &err), 1);
  EXPECT_EQ(err, GetParam().message);
}

// Several cases fail only after conversion. A FrameLength of 9.9 ms is 158 whole samples, below
// the 159 that a shift of 160 requires; 9 ms of initial noise is less than one 10 ms frame;
// 1000010 ms is 100001 frames, above the limit on held frames. The model that cannot be opened is
// reported by a different function, hence its different wording. CutoffLowFrequency keeps its "out
// or range" text, including when the two cut-offs are equal.
INSTANTIATE_TEST_SUITE_P(
    Options, QIROmmseOptionTest,
    ::testing::Values(
        BadOption{"QIROmmse:FilterBankOrder=0",
                  "@QIROmmse_init ERROR : OPTION FilterBankOrder is out of range.\n"},
        BadOption{"QIROmmse:FrameLength=0",
                  "@QIROmmse_init ERROR : OPTION FrameLength is out of range.\n"},
        BadOption{"QIROmmse:FrameShift=",
                  "@QIROmmse_init ERROR : OPTION FrameShift is not setting.\n"},
        BadOption{"QIROmmse:SamplingFrequency",
                  "@QIROmmse_init ERROR : OPTION SamplingFrequency is not setting.\n"},
        BadOption{"QIROmmse:CutoffHighFrequency=-5",
                  "@QIROmmse_init ERROR : OPTION CutoffHighFrequency is out of range.\n"},
        BadOption{"QIROmmse:CutoffLowFrequency=-1",
                  "@QIROmmse_init ERROR : OPTION CutoffLowFrequency is out or range.\n"},
        BadOption{"QIROmmse:CleanSpeechGMM=",
                  "@QIROmmse_init ERROR : OPTION CleanSpeechGMM is not setting.\n"},
        BadOption{"QIROmmse:CleanSpeechGMM=/nonexistent/clean.gmm",
                  "@QIROmmse ERROR :OPTION CleanSpeechGMM can not open /nonexistent/clean.gmm\n"},
        BadOption{"QIROmmse:InitialNoiseLength=0",
                  "@QIROmmse_init ERROR : OPTION InitialNoiseLength is out of range.\n"},
        // Accepted as numbers, but they leave no sample or frame to work with.
        BadOption{"QIROmmse:FrameShift=0.01",
                  "@QIROmmse_init ERROR : OPTION FrameShift is out of range.\n"},
        BadOption{"QIROmmse:FrameLength=1e300",
                  "@QIROmmse_init ERROR : OPTION FrameLength is out of range.\n"},
        // A frame shorter than its shift cannot be centred on its block.
        BadOption{"QIROmmse:FrameLength=9.9",
                  "@QIROmmse_init ERROR : OPTION FrameLength is out of range.\n"},
        BadOption{"QIROmmse:InitialNoiseLength=9",
                  "@QIROmmse_init ERROR : OPTION InitialNoiseLength is out of range.\n"},
        // Sizes far beyond any use: refused before they size a buffer or hold frames back.
        BadOption{"QIROmmse:FilterBankOrder=2147483647",
                  "@QIROmmse_init ERROR : OPTION FilterBankOrder is out of range.\n"},
        BadOption{"QIROmmse:FilterBankOrder=1025",
                  "@QIROmmse_init ERROR : OPTION FilterBankOrder is out of range.\n"},
        BadOption{"QIROmmse:FilterBankOrder=99999999999999999999",
                  "@QIROmmse_init ERROR : OPTION FilterBankOrder is out of range.\n"},
        BadOption{"QIROmmse:SamplingFrequency=1000001",
                  "@QIROmmse_init ERROR : OPTION SamplingFrequency is out of range.\n"},
        BadOption{"QIROmmse:FrameShift=100000000",
                  "@QIROmmse_init ERROR : OPTION FrameShift is out of range.\n"},
        BadOption{"QIROmmse:FrameLength=4097",
                  "@QIROmmse_init ERROR : OPTION FrameLength is out of range.\n"},
        BadOption{"QIROmmse:InitialNoiseLength=1000010",
                  "@QIROmmse_init ERROR : OPTION InitialNoiseLength is out of range.\n"},
        // Values that are not numbers, or not finite.
        BadOption{"QIROmmse:Preemphasis=nan",
                  "@QIROmmse_init ERROR : OPTION Preemphasis is out of range.\n"},
        BadOption{"QIROmmse:Preemphasis=abc",
                  "@QIROmmse_init ERROR : OPTION Preemphasis is out of range.\n"},
        BadOption{"QIROmmse:Preemphasis=-inf",
                  "@QIROmmse_init ERROR : OPTION Preemphasis is out of range.\n"},
        BadOption{"QIROmmse:CutoffHighFrequency=inf",
                  "@QIROmmse_init ERROR : OPTION CutoffHighFrequency is out of range.\n"},
        BadOption{"QIROmmse:FrameLength=1e400",
                  "@QIROmmse_init ERROR : OPTION FrameLength is out of range.\n"},
        BadOption{"QIROmmse:InitialNoiseLength=abc",
                  "@QIROmmse_init ERROR : OPTION InitialNoiseLength is out of range.\n"},
        // Noise tracking: on or off, and at least one frame between rebuilds.
        BadOption{"QIROmmse:NoiseTracking=yes",
                  "@QIROmmse_init ERROR : OPTION NoiseTracking is different\n"},
        BadOption{"QIROmmse:NoiseTracking=",
                  "@QIROmmse_init ERROR : OPTION NoiseTracking is not setting.\n"},
        BadOption{"QIROmmse:NoiseUpdateInterval=0",
                  "@QIROmmse_init ERROR : OPTION NoiseUpdateInterval is out of range.\n"},
        BadOption{"QIROmmse:NoiseUpdateInterval=1e300",
                  "@QIROmmse_init ERROR : OPTION NoiseUpdateInterval is out of range.\n"},
        // The model's noise addition and the gain curve: exponents of 0.1 to 10.
        BadOption{"QIROmmse:NoiseAdditionPower=0",
                  "@QIROmmse_init ERROR : OPTION NoiseAdditionPower is out of range.\n"},
        BadOption{"QIROmmse:NoiseAdditionPower=10.5",
                  "@QIROmmse_init ERROR : OPTION NoiseAdditionPower is out of range.\n"},
        BadOption{"QIROmmse:GainExponent=0.05",
                  "@QIROmmse_init ERROR : OPTION GainExponent is out of range.\n"},
        BadOption{"QIROmmse:GainExponent=nan",
                  "@QIROmmse_init ERROR : OPTION GainExponent is out of range.\n"},
        // The gains' addition power: the same range, or 0 for the noise addition power's.
        BadOption{"QIROmmse:GainAdditionPower=0.05",
                  "@QIROmmse_init ERROR : OPTION GainAdditionPower is out of range.\n"},
        BadOption{"QIROmmse:GainAdditionPower=-2",
                  "@QIROmmse_init ERROR : OPTION GainAdditionPower is out of range.\n"},
        BadOption{"QIROmmse:FilterDesign=linear",
                  "@QIROmmse_init ERROR : OPTION FilterDesign is different\n"},
        // No channel fits between cut-offs that meet or cross.
        BadOption{"QIROmmse:CutoffLowFrequency=5000\nQIROmmse:CutoffHighFrequency=4000",
                  "@QIROmmse_init ERROR : OPTION CutoffLowFrequency is out or range.\n"},
        BadOption{"QIROmmse:CutoffLowFrequency=4000\nQIROmmse:CutoffHighFrequency=4000",
                  "@QIROmmse_init ERROR : OPTION CutoffLowFrequency is out or range.\n"}),
    module_test::PrintedCaseName());

// Only the tail of stderr is compared, so messages printed ahead of the module's own line do not
// matter.
TEST_F(QIROmmseTest, UnreadableOptionFileIsAnInvalidArgument) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(Initialize("/nonexistent/modules.conf"), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string last = "@QIROmmse ERROR: Invalid argument.\n";
  ASSERT_GE(err.size(), last.size());
  EXPECT_EQ(err.substr(err.size() - last.size()), last);
}

// Each mark goes on as a single put to the next stage's address. The end mark is left to the
// stream tests below, where it also has to release blocks.
TEST_F(QIROmmseTest, MarksPassOnAndStatusRequestsAndUnknownTypesPutNothing) {
  fixture_.WriteConfig("");
  ASSERT_EQ(Initialize(fixture_.ConfigPath()), 0);
  for (int type : {EPV_START, EPV_CANCEL, EPV_EOF, EPV_TOF}) {
    const std::vector<Put> puts = Execute(type);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].address, DataAddressOf("QIROmfcc"));
    EXPECT_EQ(puts[0].type, type);
  }
  for (int type :
       std::vector<int>{EPV_INIT, EPV_STATUS_REQUEST1, EPV_STATUS_REQUEST2, 3, 0x400000}) {
    EXPECT_TRUE(Execute(type).empty()) << type;
  }
}

// Silence must come out as exact zeros, with no value made up by the gains. With 10 noise frames
// by default, the 25-block stream passes the hold-back while it runs, whereas the 4-block stream
// never reaches it and depends on the end event to release its blocks.
TEST_F(QIROmmseTest, ZeroStreamGivesOneZeroBlockPerBlockAndEndLast) {
  fixture_.WriteConfig("");
  ASSERT_EQ(Initialize(fixture_.ConfigPath()), 0);
  const std::vector<short> zeros(160, 0);
  // Shorter and longer than the noise sample, and again after a tof.
  for (int blocks : {25, 4}) {
    // The tof clears what the previous round left behind, so each round counts only its own
    // blocks.
    std::vector<Put> all = Execute(EPV_TOF);
    for (int i = 0; i < blocks; ++i) {
      for (Put& p : Execute(EPV_DATA, zeros.data())) all.push_back(p);
    }
    for (Put& p : Execute(EPV_END)) all.push_back(p);
    // The two extra puts are the tof mark at the front and the end mark at the back.
    ASSERT_EQ(all.size(), static_cast<std::size_t>(blocks + 2));
    EXPECT_EQ(all.front().type, EPV_TOF);
    EXPECT_EQ(all.back().type, EPV_END);
    for (std::size_t i = 1; i + 1 < all.size(); ++i) {
      EXPECT_EQ(all[i].type, EPV_DATA);
      EXPECT_EQ(all[i].values, zeros);
    }
  }
}

// Counts the blocks put for each one delivered. Output may start no earlier than the tenth block,
// and once the end has been sent the total must be exactly the 40 that went in.
TEST_F(QIROmmseTest, OutputWaitsForTheNoiseSampleThenKeepsOrder) {
  fixture_.WriteConfig("");
  ASSERT_EQ(Initialize(fixture_.ConfigPath()), 0);
  std::vector<short> block(160);
  std::size_t frames = 0;
  int firstOutputAt = -1;
  for (int n = 0; n < 40; ++n) {
    for (int i = 0; i < 160; ++i) {
      // The sine runs on across blocks, while the added -50 to 50 pattern repeats in each block.
      block[i] = static_cast<short>(1000 * std::sin(0.05 * (n * 160 + i)) + (i * 37 % 101) - 50);
    }
    const std::size_t got = Execute(EPV_DATA, block.data()).size();
    // Keeps the index of the first block that produced output; n counts from 0, so 9 is the tenth
    // block. The check below is a lower bound only, as the suppressor may need further input
    // before it releases anything.
    if (got > 0 && firstOutputAt < 0) firstOutputAt = n;
    frames += got;
  }
  EXPECT_GE(firstOutputAt, 9);  // nothing before the 10 noise frames are in
  const std::vector<Put> end = Execute(EPV_END);
  // The last put is the end mark, not a block.
  frames += end.size() - 1;
  EXPECT_EQ(frames, 40u);
  EXPECT_EQ(end.back().type, EPV_END);
}

// One module gets 100 samples per record, the other the same samples followed by 60 zeros. Fifteen
// blocks are more than the 10 noise frames, so real suppressed output is compared and not only
// what the flush releases.
TEST_F(QIROmmseTest, ShortRecordIsCompletedWithSilence) {
  fixture_.WriteConfig("");
  Harness<QIROmmse, short> shortened;
  Harness<QIROmmse, short> padded;
  ASSERT_EQ(shortened.Initialize(fixture_.ConfigPath()), 0);
  ASSERT_EQ(padded.Initialize(fixture_.ConfigPath()), 0);
  std::vector<Put> a, b;
  for (int n = 0; n < 15; ++n) {
    std::vector<short> block(160, 0);
    for (int i = 0; i < 100; ++i)
      block[i] = static_cast<short>(500 * std::sin(0.1 * (n * 160 + i)));
    Append(a, shortened.DeliverSamples(std::vector<short>(block.begin(), block.begin() + 100)));
    Append(b, padded.DeliverSamples(block));
  }
  Append(a, shortened.Deliver(EPV_END));
  Append(b, padded.Deliver(EPV_END));
  // Fifteen blocks and the end mark.
  ASSERT_EQ(a.size(), 16u);
  ASSERT_EQ(b.size(), a.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].values, b[i].values) << i;
}

// The first event arrives before any options are read, the last after the suppressor has been
// released; neither may put anything, not even the mark itself.
TEST_F(QIROmmseTest, EventsBeforeInitializeOrAfterTerminateDoNothing) {
  EXPECT_TRUE(Execute(EPV_START).empty());
  fixture_.WriteConfig("");
  ASSERT_EQ(Initialize(fixture_.ConfigPath()), 0);
  module_.Terminate(0);
  EXPECT_TRUE(Execute(EPV_END).empty());
}

}  // namespace
