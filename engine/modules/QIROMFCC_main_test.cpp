/*
 * Drives the feature module through a harness that delivers events and records what the module
 * puts. The tests cover the defaults text, refused and borderline options, the layout of the
 * output vector, the delay of the delta stages, and how marks, short records and stream resets
 * behave. Most expected vectors are not stored numbers: two modules are fed related streams and
 * their outputs are compared exactly, which works because the test signal is deterministic.
 * Vectors() is the usual path, feeding a run of blocks and an end and keeping only the data.
 */
#include "QIROMFCC_main.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ModuleTestSupport.h"

namespace {

using module_test::Append;
using module_test::DataAddressOf;
using module_test::Harness;
using module_test::Put;
using module_test::TempDir;
using module_test::Types;

// Block n of a deterministic test signal: a tone with a little noise.
std::vector<short> Block(int n, int shift = 160) {
  // The time index runs on across blocks, so consecutive values of n form one continuous signal.
  // The second term adds -100 to 100, which keeps every sample within about 3100 and well inside a
  // short.
  std::vector<short> block(shift);
  for (int i = 0; i < shift; ++i) {
    const int t = n * shift + i;
    block[i] = static_cast<short>(3000 * std::sin(0.07 * t) + (t * 7919 % 201) - 100);
  }
  return block;
}

// Every data put of a stream of `blocks` blocks followed by an end.
std::vector<std::vector<float>> Vectors(Harness<QIROmfcc>& h, int blocks, int first = 0) {
  // Sends no tof, neither before nor after, so a harness passed in twice keeps its state between
  // calls; the tof test depends on this. A caller picks another stretch of the signal with
  // `first`.
  std::vector<Put> all;
  for (int n = first; n < first + blocks; ++n) Append(all, h.DeliverSamples(Block(n)));
  Append(all, h.Deliver(EPV_END));
  std::vector<std::vector<float>> vectors;
  for (const Put& put : all) {
    if (put.type == EPV_DATA) vectors.push_back(put.values);
  }
  // The end mark must come after every vector that the flush releases.
  EXPECT_EQ(all.back().type, EPV_END);
  return vectors;
}

// The block handed to the option library is written from QIROmfcc::Options;
// the option list has always shown it so.
TEST(QIROmfccDefaultsTest, BlockIsWrittenFromTheOptionsInReadingOrder) {
  // The text is compared whole, so adding, moving or renaming an option, or changing a default,
  // must be matched here.
  EXPECT_EQ(QIROmfcc::DefaultsText(),
            "FilterBankOrder=20\n"
            "FrameLength=20.0\n"
            "FrameShift=10.0\n"
            "ZeroPadLength=10.0\n"
            "SamplingFrequency=16000\n"
            "CutoffHighFrequency=8000.0\n"
            "CutoffLowFrequency=0.0\n"
            "Preemphasis=0.98\n"
            "CepstrumOrder=12\n"
            "DeltaCepstrumWindow=2\n"
            "Parameter=pow+cep+dpow+dcep\n");
}

// Gives each test its own temporary directory for option files, which all the harnesses of that
// test share.
class QIROmfccTest : public ::testing::Test {
 protected:
  // A module initialised with the given option lines; fails the test otherwise.
  void Start(Harness<QIROmfcc>& h, const std::string& lines) {
    // A failed ASSERT returns from this helper only; the calling test is marked as failed but runs
    // on.
    ASSERT_EQ(h.Initialize(dir_.WriteConfig(lines)), 0);
  }

  TempDir dir_;
};

// An empty option file leaves every default in place. The 160 is 10 ms at 16000 Hz, and the 26 is
// 1 + 12 + 1 + 12 for pow+cep+dpow+dcep; types 1 and 2 are short in and float out. The dpow and
// dcep pieces need one delta stage.
TEST_F(QIROmfccTest, DefaultsGiveTwentySixFloatsFromTenMillisecondBlocksWithOneDeltaStage) {
  Harness<QIROmfcc> h;
  std::string err;
  ASSERT_EQ(h.InitializeQuietly(dir_.Write("empty.conf", ""), &err), 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(h.DataParams(), (std::vector<int>{1, 160, 2, 26}));
  EXPECT_EQ(h.module().DeltaStages(), 1);
}

// One refused setting: `line` may hold several option lines joined by a newline, and `message` is
// the whole of what must appear on stderr.
struct BadOption {
  const char* line;
  const char* message;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of BadOption.
void PrintTo(const BadOption& c, std::ostream* out) { *out << module_test::OneLine(c.line); }

class QIROmfccOptionTest : public ::testing::TestWithParam<BadOption> {};

// Comparing all of stderr, not just a part, also proves that the first refusal ends the reading
// and no second message follows.
TEST_P(QIROmfccOptionTest, RefusedWithItsMessage) {
  TempDir dir;
  Harness<QIROmfcc> h;
  std::string err;
  EXPECT_EQ(h.InitializeQuietly(dir.Write("m.conf", std::string(GetParam().line) + "\n"), &err), 1);
  EXPECT_EQ(err, GetParam().message);
}

// The cases fall into groups: missing or out-of-range values, values that fail only once turned
// into samples, huge sizes, and text that is no finite number. At the default 16000 Hz a
// FrameShift of 0.01 ms is 0.16 of a sample, so no whole sample is left. A ZeroPadLength of 20
// fills the whole 20 ms frame. CepstrumOrder=1025 is one above the largest order the next test
// accepts.
INSTANTIATE_TEST_SUITE_P(
    Options, QIROmfccOptionTest,
    ::testing::Values(
        BadOption{"FilterBankOrder=0",
                  "@QIROmfcc_init ERROR : OPTION FilterBankOrder is out of range.\n"},
        BadOption{"FrameLength=0", "@QIROmfcc_init ERROR : OPTION FrameLength is out of range.\n"},
        BadOption{"FrameShift=", "@QIROmfcc_init ERROR : OPTION FrameShift is not setting.\n"},
        BadOption{"ZeroPadLength=-1",
                  "@QIROmfcc_init ERROR : OPTION ZeroPadLength is out of range.\n"},
        BadOption{"SamplingFrequency",
                  "@QIROmfcc_init ERROR : OPTION SamplingFrequency is not setting.\n"},
        BadOption{"SamplingFrequency=0",
                  "@QIROmfcc_init ERROR : OPTION SamplingFrequency is out of range.\n"},
        BadOption{"CutoffHighFrequency=-1",
                  "@QIROmfcc_init ERROR : OPTION CutoffHighFrequency is out of range.\n"},
        BadOption{"CutoffLowFrequency=-0.5",
                  "@QIROmfcc_init ERROR : OPTION CutoffLowFrequency is out of range.\n"},
        BadOption{"CepstrumOrder=0",
                  "@QIROmfcc_init ERROR : OPTION CepstrumOrder is out of range.\n"},
        BadOption{"DeltaCepstrumWindow=0",
                  "@QIROmfcc_init ERROR : OPTION DeltaCepstrumWindow is out of range.\n"},
        BadOption{"Parameter=", "@QIROmfcc_init ERROR : OPTION Parameter is not setting.\n"},
        // Accepted as numbers, but they leave no sample per shift or no real
        // sample in the first frame.
        BadOption{"FrameShift=0.01", "@QIROmfcc_init ERROR : OPTION FrameShift is out of range.\n"},
        BadOption{"ZeroPadLength=20",
                  "@QIROmfcc_init ERROR : OPTION ZeroPadLength is out of range.\n"},
        BadOption{"FrameLength=1e300",
                  "@QIROmfcc_init ERROR : OPTION FrameLength is out of range.\n"},
        // Sizes far beyond any use: refused before they size a buffer or overflow a count.
        BadOption{"FilterBankOrder=2147483647",
                  "@QIROmfcc_init ERROR : OPTION FilterBankOrder is out of range.\n"},
        BadOption{"CepstrumOrder=2147483647",
                  "@QIROmfcc_init ERROR : OPTION CepstrumOrder is out of range.\n"},
        BadOption{"CepstrumOrder=1677721612",
                  "@QIROmfcc_init ERROR : OPTION CepstrumOrder is out of range.\n"},
        BadOption{"CepstrumOrder=1025",
                  "@QIROmfcc_init ERROR : OPTION CepstrumOrder is out of range.\n"},
        BadOption{"DeltaCepstrumWindow=2147483647",
                  "@QIROmfcc_init ERROR : OPTION DeltaCepstrumWindow is out of range.\n"},
        BadOption{"DeltaCepstrumWindow=1000000000",
                  "@QIROmfcc_init ERROR : OPTION DeltaCepstrumWindow is out of range.\n"},
        BadOption{"SamplingFrequency=2147483647",
                  "@QIROmfcc_init ERROR : OPTION SamplingFrequency is out of range.\n"},
        BadOption{"FrameShift=100000000",
                  "@QIROmfcc_init ERROR : OPTION FrameShift is out of range.\n"},
        BadOption{"FrameLength=5000",
                  "@QIROmfcc_init ERROR : OPTION FrameLength is out of range.\n"},
        // Values that are not numbers, or not finite.
        BadOption{"Preemphasis=nan", "@QIROmfcc_init ERROR : OPTION Preemphasis is out of range.\n"},
        BadOption{"Preemphasis=abc", "@QIROmfcc_init ERROR : OPTION Preemphasis is out of range.\n"},
        BadOption{"ZeroPadLength=nan",
                  "@QIROmfcc_init ERROR : OPTION ZeroPadLength is out of range.\n"},
        BadOption{"CutoffHighFrequency=inf",
                  "@QIROmfcc_init ERROR : OPTION CutoffHighFrequency is out of range.\n"},
        // No channel fits between cut-offs that meet or cross.
        BadOption{"CutoffLowFrequency=300\nCutoffHighFrequency=200",
                  "@QIROmfcc_init ERROR : OPTION CutoffLowFrequency is out of range.\n"}),
    module_test::PrintedCaseName());

// Numbers are read from the start of a value and the rest is ignored, as settings files have
// always been read; the largest sizes are still accepted.
TEST_F(QIROmfccTest, NumbersWithTrailingTextAndTheLargestSizesAreAccepted) {
  // Each set of lines gets a fresh module, so no setting carries over from the one before. The
  // upper ends tried here are 1024 for both orders, 1000 for the delta window and 4096 ms for the
  // frame.
  for (const char* lines :
       {"FilterBankOrder=24 channels\nPreemphasis=0.97x\n", "CepstrumOrder=1024\n",
        "FilterBankOrder=1024\nDeltaCepstrumWindow=1000\n", "FrameLength=4096\n"}) {
    Harness<QIROmfcc> h;
    std::string err;
    EXPECT_EQ(h.InitializeQuietly(dir_.WriteConfig(lines), &err), 0) << lines << err;
  }
}

// Only the end of stderr is compared, which leaves room for other messages ahead of the module's
// own line.
TEST_F(QIROmfccTest, UnreadableOptionFileIsAnInvalidArgument) {
  Harness<QIROmfcc> h;
  std::string err;
  EXPECT_EQ(h.InitializeQuietly("/nonexistent/modules.conf", &err), 1);
  const std::string last = "@QIROmfcc ERROR: Invalid argument.\n";
  ASSERT_GE(err.size(), last.size());
  EXPECT_EQ(err.substr(err.size() - last.size()), last);
}

// Names are matched by case, so "Pow" is as unknown as "foo"; those two give the two messages,
// while the empty piece in "pow++cep" gives none. The dimension stays at 1 + 12 = 13, and the
// vectors must equal those of plain "pow+cep".
TEST_F(QIROmfccTest, UnknownParameterPiecesAreReportedKeptAndContributeNothing) {
  Harness<QIROmfcc> plain;
  Harness<QIROmfcc> odd;
  Start(plain, "Parameter=pow+cep\n");
  std::string err;
  ASSERT_EQ(odd.InitializeQuietly(dir_.Write("odd.conf", "Parameter=foo+pow++cep+Pow\n"), &err), 0);
  EXPECT_EQ(err,
            "@QIROmfcc_init ERROR : OPTION Parameter are different\n"
            "@QIROmfcc_init ERROR : OPTION Parameter are different\n");
  EXPECT_EQ(odd.module().OutputDimension(), 13);
  EXPECT_EQ(odd.module().DeltaStages(), 0);
  EXPECT_EQ(Vectors(odd, 12), Vectors(plain, 12));
}

TEST_F(QIROmfccTest, OutputFollowsTheParameterOrder) {
  Harness<QIROmfcc> full;
  Harness<QIROmfcc> shuffled;
  // With order 4 the full vector holds pow at 0, c0 at 1, cep at 2 to 5, dpow at 6, dc0 at 7, dcep
  // at 8 to 11, ddpow at 12, ddc0 at 13 and ddcep at 14 to 17, 18 values in all. The shuffled kind
  // leaves out dc0 and ddc0 and so has 16.
  Start(full, "CepstrumOrder=4\nParameter=pow+c0+cep+dpow+dc0+dcep+ddpow+ddc0+ddcep\n");
  Start(shuffled, "CepstrumOrder=4\nParameter=ddcep+cep+dpow+c0+ddpow+pow+dcep\n");
  // Positions of the shuffled kind's values in the full vector.
  const std::vector<int> from = {14, 15, 16, 17, 2, 3, 4, 5, 6, 1, 12, 0, 8, 9, 10, 11};
  const auto a = Vectors(full, 20);
  const auto b = Vectors(shuffled, 20);
  ASSERT_EQ(a.size(), 20u);
  ASSERT_EQ(b.size(), 20u);
  for (std::size_t k = 0; k < a.size(); ++k) {
    ASSERT_EQ(a[k].size(), 18u);
    ASSERT_EQ(b[k].size(), from.size());
    for (std::size_t i = 0; i < from.size(); ++i)
      EXPECT_EQ(b[k][i], a[k][from[i]]) << k << "," << i;
  }
}

// Counts the vectors that only the end event releases. The static analysis may hold some back
// itself, so the delta cases are measured against "cep" alone: a window of 3 must add 3 for one
// stage and 6 for two.
TEST_F(QIROmfccTest, EachDeltaStageDelaysByItsWindowAndEndReleasesOneVectorPerBlock) {
  struct Case {
    const char* parameter;
    int stages;
  };
  std::vector<int> held;
  // The last case asks for no first delta, yet must still build two stages.
  for (const Case& c : {Case{"cep", 0}, Case{"pow+cep+dpow+dcep", 1}, Case{"cep+ddcep", 2}}) {
    Harness<QIROmfcc> h;
    Start(h, std::string("DeltaCepstrumWindow=3\nParameter=") + c.parameter + "\n");
    EXPECT_EQ(h.module().DeltaStages(), c.stages);
    int before = 0;
    for (int n = 0; n < 30; ++n) before += static_cast<int>(h.DeliverSamples(Block(n)).size());
    const std::vector<Put> end = h.Deliver(EPV_END);
    // One put is taken off for the end mark itself.
    held.push_back(static_cast<int>(end.size()) - 1);
    EXPECT_EQ(before + held.back(), 30) << c.parameter;
    EXPECT_EQ(end.back().type, EPV_END);
  }
  EXPECT_EQ(held[1] - held[0], 3);
  EXPECT_EQ(held[2] - held[0], 6);
}

// No samples have gone in, so even the end mark has no vectors to release and each mark gives
// exactly one put, addressed to the next stage.
TEST_F(QIROmfccTest, MarksPassOnStatusAndUnknownTypesPutNothing) {
  Harness<QIROmfcc> h;
  Start(h, "");
  for (int type : {EPV_START, EPV_CANCEL, EPV_EOF, EPV_TOF, EPV_END}) {
    const std::vector<Put> puts = h.Deliver(type);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].address, DataAddressOf("QIROcms"));
    EXPECT_EQ(puts[0].type, type);
  }
  for (int type :
       std::vector<int>{EPV_INIT, EPV_STATUS_REQUEST1, EPV_STATUS_REQUEST2, 3, 0x400000}) {
    EXPECT_TRUE(h.Deliver(type).empty()) << type;
  }
}

// The reused and carried modules first run 25 other blocks; only the reused one gets a tof before
// the stretch starting at block 100. Its vectors must then match those of a module that never saw
// the earlier blocks.
TEST_F(QIROmfccTest, TofStartsAFreshStreamWhileEndAloneCarriesOn) {
  Harness<QIROmfcc> fresh;
  Harness<QIROmfcc> reused;
  Harness<QIROmfcc> carried;
  Start(fresh, "");
  Start(reused, "");
  Start(carried, "");
  const auto expected = Vectors(fresh, 15, 100);
  Vectors(reused, 25);
  Vectors(carried, 25);
  EXPECT_EQ(reused.Deliver(EPV_TOF).size(), 1u);
  EXPECT_EQ(Vectors(reused, 15, 100), expected);
  // Without a tof the deltas centred on the previous utterance's repeated
  // tail lead the new one, so the vectors differ but their count does not.
  const auto offset = Vectors(carried, 15, 100);
  ASSERT_EQ(offset.size(), expected.size());
  EXPECT_NE(offset[0], expected[0]);
}

// One module gets records of 100 samples, the other full blocks of 160 whose last 60 are zero. The
// kind has no deltas, so vectors come out during the five blocks and no end is needed.
TEST_F(QIROmfccTest, ShortRecordIsCompletedWithSilence) {
  Harness<QIROmfcc> shortened;
  Harness<QIROmfcc> padded;
  Start(shortened, "Parameter=cep\n");
  Start(padded, "Parameter=cep\n");
  std::vector<Put> a, b;
  for (int n = 0; n < 5; ++n) {
    std::vector<short> block = Block(n);
    std::vector<short> head(block.begin(), block.begin() + 100);
    std::fill(block.begin() + 100, block.end(), 0);
    Append(a, shortened.DeliverSamples(head));
    Append(b, padded.DeliverSamples(block));
  }
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].values, b[i].values);
}

// Covers both times when the analysis chain does not exist: before it is built and after Terminate
// has released it.
TEST_F(QIROmfccTest, EventsBeforeInitializeOrAfterTerminateDoNothing) {
  Harness<QIROmfcc> h;
  EXPECT_TRUE(h.Deliver(EPV_START).empty());
  Start(h, "");
  h.module().Terminate(0);
  EXPECT_TRUE(h.Deliver(EPV_END).empty());
}

}  // namespace
