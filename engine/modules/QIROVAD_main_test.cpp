/*
 * Runs the module in a test harness on small synthetic streams and checks the marks and frames it
 * puts. VadSetting writes two models and a configuration in which power alone decides; Frame hides
 * its index in a cepstrum value, so each output vector can be traced to its input. Stream delivers
 * a whole stream, and Shape reduces the puts to a short list of types that a test can compare. The
 * tests cover the defaults, refused and accepted options, the mark rules with "Vad" on and off,
 * and the noise estimate.
 */
#include "QIROVAD_main.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ModuleTestSupport.h"

namespace {

using module_test::Append;
using module_test::Harness;
using module_test::ModelText;
using module_test::Put;
using module_test::TempDir;
using module_test::Types;

// Short names keep the expected mark lists readable. EOF_ has its underscore because EOF is a
// macro of the standard library.
constexpr int D = EPV_DATA;
constexpr int S = EPV_START;
constexpr int E = EPV_END;
constexpr int TOF = EPV_TOF;
constexpr int EOF_ = EPV_EOF;

// The "pow" value whose power is `db` in dB of the mean sample energy of a
// 320-sample frame.
float PowFor(double db) { return static_cast<float>(db * std::log(10.0) / 10 + std::log(320.0)); }

// A small voice-activity setting on vectors pow+cep with n = 2: the mixture
// test always says speech (the frames sit on the speech model), so the power
// test decides; the end-pointer has a = 1, b = 2, c = 3, d = 2, e = 2.
class VadSetting {
 public:
  // The cepstra made by Frame are 0 and 0.01 * k, at most 1.69 in a stream of 170 frames, so they
  // lie close to the model written with 0.0 and far from the one written with 50.0.
  VadSetting() {
    speech_ = dir_.Write("speech.gmm", ModelText(2, 1, 0.0));
    noise_ = dir_.Write("noise.gmm", ModelText(2, 2, 50.0));
  }
  // `extra` comes last because a later line replaces an earlier one of the same name: "Vad=off" in
  // `extra` undoes the "Vad=on" above it. It needs its own line end.
  std::string Lines(const std::string& extra) const {
    return "Vad=on\nCepstrumOrder=2\nInputParameter=pow+cep\nOutputParameter=cep\n"
           "GMMParameter=cep\nNoisyGMM=" +
           speech_ + "\nNoiseGMM=" + noise_ +
           "\nConsecutiveLength=1\nMaximumGapLength=2\nMinimumUtteranceLength=3\n"
           "PrerollLength=2\nAfterrollLength=2\n" +
           extra;
  }
  std::string Write(const std::string& extra) { return dir_.WriteConfig(Lines(extra)); }
  TempDir& dir() { return dir_; }

 private:
  TempDir dir_;
  std::string speech_;
  std::string noise_;
};

// Frame k of a stream: power `db`, and its index in the second cepstrum so
// that output frames can be traced back.
std::vector<float> Frame(int k, double db) { return {PowFor(db), 0.0f, 0.01f * k}; }

// The index of an output frame of kind cep.
int IndexOf(const Put& put) { return static_cast<int>(std::lround(put.values.at(1) * 100)); }

// Powers of a synthetic utterance: 30 quiet frames, 60 loud, 80 quiet. With
// the setting above the smoothed decisions are speech for frames 29 .. 90.
std::vector<double> Utterance() {
  // The loud frames are 30 to 89; smoothing widens them by one frame on each side. The opening
  // quiet run is longer than the 10 frames of the first noise level, and the closing one is long
  // enough for the utterance to end before eof.
  std::vector<double> db(30, 0.0);
  db.insert(db.end(), 60, 30.0);
  db.insert(db.end(), 80, 0.0);
  return db;
}

// tof, the frames, eof; every put.
std::vector<Put> Stream(Harness<QIROvad>& h, const std::vector<double>& db) {
  // Puts are gathered after each delivery and kept in order, so a test sees the whole stream
  // whether a frame came out at once, later or only at eof.
  std::vector<Put> all = h.Deliver(TOF);
  for (std::size_t k = 0; k < db.size(); ++k) {
    Append(all, h.DeliverFloats(Frame(static_cast<int>(k), db[k])));
  }
  Append(all, h.Deliver(EOF_));
  return all;
}

// The puts with every run of data puts written as one data entry, and the
// indices of the data frames.
std::vector<int> Shape(const std::vector<Put>& puts, std::vector<int>* indices = nullptr) {
  std::vector<int> shape;
  for (const Put& put : puts) {
    // Every test that uses Shape thereby also checks that each put goes to the output address.
    EXPECT_EQ(put.address, QIRO_ADDR_OUTPUT);
    // The index is noted before the run is shortened, so `indices` holds every data frame while
    // `shape` holds one entry a run.
    if (put.type == D && indices != nullptr) indices->push_back(IndexOf(put));
    if (put.type == D && !shape.empty() && shape.back() == D) continue;
    shape.push_back(put.type);
  }
  return shape;
}

// Both ends are included, so Range(29, 90) has 62 entries; a `last` below `first` gives an empty
// list.
std::vector<int> Range(int first, int last) {
  std::vector<int> r;
  for (int i = first; i <= last; ++i) r.push_back(i);
  return r;
}

// The block handed to the option library is written from QIROvad::Options;
// the option list has always shown it so.
TEST(QIROvadDefaults, BlockIsWrittenFromTheOptionsInReadingOrder) {
  // The whole text is compared, so a changed name, order, default or number format fails here. The
  // five length defaults come from VadOptions, the others from Options itself.
  EXPECT_EQ(QIROvad::DefaultsText(),
            "Vad=off\n"
            "FrameLength=20.0\n"
            "FrameShift=10.0\n"
            "SamplingFrequency=16000\n"
            "CepstrumOrder=12\n"
            "InputParameter=pow+cep+dpow+dcep\n"
            "OutputParameter=cep+dpow+dcep\n"
            "PowParameter=pow\n"
            "InitialPowerLength=100.0\n"
            "PowerThreshold=8.0\n"
            "GMMParameter=cep+dpow+dcep\n"
            "NoisyGMM=\n"
            "NoiseGMM=\n"
            "PosteriorThreshold=0.8\n"
            "ConsecutiveLength=3\n"
            "MaximumGapLength=30\n"
            "MinimumUtteranceLength=20\n"
            "PrerollLength=30\n"
            "AfterrollLength=30\n"
            "SendSpeechOnly=yes\n"
            "Tof_eq_StartMark=on\n"
            "PowerNoiseSequentialEstimation=off\n"
            "PowerNoiseBufferLength=200\n"
            "PowerNoiseStatistic=mean\n");
}

// "Vad" stays off here, yet both models are needed, because Build loads them whatever that option
// says.
TEST(QIROvadDefaults, LengthsAndCountsFromTheDefaultKinds) {
  TempDir dir;
  // The default mixture kind has 12 cep, 1 dpow and 12 dcep values, 25 in all. One file serves as
  // both models, as only the lengths matter here.
  const std::string model = dir.Write("m.gmm", ModelText(25, 1, 0.0));
  Harness<QIROvad> h;
  std::string err;
  ASSERT_EQ(h.InitializeQuietly(
                dir.Write("d.conf", "NoisyGMM=" + model + "\nNoiseGMM=" + model + "\n"), &err),
            0);
  EXPECT_EQ(err, "");
  // 20 ms at 16000 Hz is 320 samples, and 100 ms at a shift of 10 ms is 10 frames.
  EXPECT_EQ(h.module().FrameLengthSamples(), 320);
  EXPECT_EQ(h.module().InitialPowerFrames(), 10);
  // Type and length in, then type and length out. The input kind has "pow" on top of the 25 output
  // values, which makes 26.
  EXPECT_EQ(h.DataParams(), (std::vector<int>{2, 26, 2, 25}));
}

// One configuration line and the complete error text it must produce.
struct BadOption {
  const char* line;
  const char* message;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadOption.
void PrintTo(const BadOption& c, std::ostream* out) { *out << module_test::OneLine(c.line); }

class QIROvadOptionTest : public ::testing::TestWithParam<BadOption> {};

// The bad line is added to a setting that is otherwise valid, so it alone can cause the refusal.
// Comparing the full error text also shows that reading stops after one message.
TEST_P(QIROvadOptionTest, RefusedWithItsMessage) {
  VadSetting setting;
  Harness<QIROvad> h;
  std::string err;
  EXPECT_EQ(h.InitializeQuietly(setting.Write(std::string(GetParam().line) + "\n"), &err), 1);
  EXPECT_EQ(err, GetParam().message);
}

// "VAD=yes" reaches the option "Vad", so names ignore case, while "Vad=ON" shows that values do
// not. Some lines are wrong only beside the setting: "PowParameter=c0" fails because the input is
// pow+cep, and "GMMParameter=pow+cep" because it gives 3 values for models of 2. Others sit just
// past a limit: an InitialPowerLength of 4 gives 4 / 10 + 0.5 = 0.9 frames, less than one, and
// 1000010 gives 100001.5, above the 100000.5 allowed.
INSTANTIATE_TEST_SUITE_P(
    Options, QIROvadOptionTest,
    ::testing::Values(
        BadOption{"VAD=yes", "@QIROvad_init ERROR : OPTION Vad is different\n"},
        BadOption{"Vad=ON", "@QIROvad_init ERROR : OPTION Vad is different\n"},
        BadOption{"FrameLength=0", "@QIROvad_init ERROR : OPTION FrameLength is out of range.\n"},
        BadOption{"FrameShift=-10", "@QIROvad_init ERROR : OPTION FrameShift is out of range.\n"},
        BadOption{"SamplingFrequency=0",
                  "@QIROvad_init ERROR : OPTION SamplingFrequency is out of range.\n"},
        BadOption{"CepstrumOrder=", "@QIROvad_init ERROR : OPTION CepstrumOrder is not setting.\n"},
        BadOption{"InputParameter=pow+foo",
                  "@QIROvad_init ERROR : OPTION InputParameter is different\n"},
        BadOption{"OutputParameter=cep+bar",
                  "@QIROvad_init ERROR : OPTION OutputParameter is different\n"},
        // A component the input lacks would make every output vector short.
        BadOption{"OutputParameter=cep+dcep",
                  "@QIROvad_init ERROR : OPTION OutputParameter is different\n"},
        BadOption{"PowParameter=pow+c0",
                  "@QIROvad_init ERROR : OPTION PowParameter is different\n"},
        BadOption{"PowParameter=cep", "@QIROvad_init ERROR : OPTION PowParameter is different\n"},
        BadOption{"PowParameter=c0", "@QIROvad_init ERROR : OPTION PowParameter is different\n"},
        BadOption{"InitialPowerLength=0",
                  "@QIROvad_init ERROR : OPTION InitialPowerLength is out of range.\n"},
        // Less than half a frame: no frame for the first noise level.
        BadOption{"InitialPowerLength=4",
                  "@QIROvad_init ERROR : OPTION InitialPowerLength is out of range.\n"},
        BadOption{"PowerThreshold=.5",
                  "QIROvad_init: OPTIONLIB error in PowerThreshold is out of range.\n"},
        BadOption{"PowerThreshold=+8",
                  "QIROvad_init: OPTIONLIB error in PowerThreshold is out of range.\n"},
        BadOption{"GMMParameter=dcep", "@QIROvad_init ERROR : OPTION GMMParameter is different\n"},
        BadOption{"GMMParameter=foo", "@QIROvad_init ERROR : OPTION GMMParameter is different\n"},
        BadOption{"NoisyGMM=", "@QIROvad_init ERROR : OPTION NoisyGMM is not setting.\n"},
        BadOption{"NoiseGMM", "@QIROvad_init ERROR : OPTION NoiseGMM is not setting.\n"},
        BadOption{"PosteriorThreshold=.8",
                  "QIROvad_init:  OPTION PosteriorThreshold is out of range.\n"},
        BadOption{"PosteriorThreshold=-0.1",
                  "QIROvad_init:  OPTION PosteriorThreshold is out of range.\n"},
        BadOption{"PosteriorThreshold=1.5",
                  "@QIROvad_init ERROR : OPTION PosteriorThreshold is out of range.\n"},
        BadOption{"ConsecutiveLength=0",
                  "@QIROvad_init ERROR : OPTION ConsecutiveLength is out of range.\n"},
        BadOption{"MaximumGapLength=0",
                  "@QIROvad_init ERROR : OPTION MaximumGapLength is out of range.\n"},
        BadOption{"ConsecutiveLength=2147483647",
                  "@QIROvad_init ERROR : OPTION ConsecutiveLength is out of range.\n"},
        BadOption{"AfterrollLength=16777217",
                  "@QIROvad_init ERROR : OPTION AfterrollLength is out of range.\n"},
        BadOption{"MinimumUtteranceLength=0",
                  "@QIROvad_init ERROR : OPTION MinimumUtteranceLength is out of range.\n"},
        BadOption{"PrerollLength=0",
                  "@QIROvad_init ERROR : OPTION PrerollLength is out of range.\n"},
        BadOption{"AfterrollLength=x",
                  "@QIROvad_init ERROR : OPTION AfterrollLength is out of range.\n"},
        BadOption{"SendSpeechOnly=on",
                  "@QIROvad_init ERROR : OPTION SendSpeechOnly is different\n"},
        BadOption{"Tof_eq_StartMark=yes",
                  "@QIROvad_init ERROR : OPTION Tof_eq_StartMark is different\n"},
        BadOption{"PowerNoiseSequentialEstimation=1",
                  "@QIROvad_init ERROR : OPTION PowerNoiseSequentialEstimation is different\n"},
        BadOption{"PowerNoiseStatistic=average",
                  "@QIROvad_init ERROR : OPTION PowerNoiseStatistic is different\n"},
        BadOption{"PowerNoiseBufferLength=0",
                  "@QIROvad_init ERROR : OPTION PowerNoiseBufferLength is out of range.\n"},
        BadOption{"GMMParameter=pow+cep",
                  "@QIROvad_init ERROR : The number of dimensions of GMM and the amount of the "
                  "features is not in agreement. \n"},
        // Sizes far beyond any use: refused before they overflow a count or hold back more
        // frames than one event may release.
        BadOption{"CepstrumOrder=2147483647",
                  "@QIROvad_init ERROR : OPTION CepstrumOrder is out of range.\n"},
        BadOption{"SamplingFrequency=2147483647",
                  "@QIROvad_init ERROR : OPTION SamplingFrequency is out of range.\n"},
        BadOption{"FrameLength=5000", "@QIROvad_init ERROR : OPTION FrameLength is out of range.\n"},
        BadOption{"PrerollLength=100001",
                  "@QIROvad_init ERROR : OPTION PrerollLength is out of range.\n"},
        BadOption{"MaximumGapLength=200000",
                  "@QIROvad_init ERROR : OPTION MaximumGapLength is out of range.\n"},
        BadOption{"PowerNoiseBufferLength=2147483647",
                  "@QIROvad_init ERROR : OPTION PowerNoiseBufferLength is out of range.\n"},
        BadOption{"InitialPowerLength=1000010",
                  "@QIROvad_init ERROR : OPTION InitialPowerLength is out of range.\n"},
        // Values that are not numbers, or not finite.
        BadOption{"PowerThreshold=-inf",
                  "@QIROvad_init ERROR : OPTION PowerThreshold is out of range.\n"},
        BadOption{"PowerThreshold=-nan",
                  "@QIROvad_init ERROR : OPTION PowerThreshold is out of range.\n"},
        BadOption{"InitialPowerLength=nan",
                  "@QIROvad_init ERROR : OPTION InitialPowerLength is out of range.\n"},
        BadOption{"FrameShift=inf", "@QIROvad_init ERROR : OPTION FrameShift is out of range.\n"}),
    module_test::PrintedCaseName());

// The counterpart of the refusals: a minus sign is allowed for the power threshold, 0 and 1 belong
// to the posterior range, and 100000 is the longest preroll, one below the refused 100001.
// "PowParameter=+" names no component, which leaves the power at 0, and text after a number is
// ignored.
TEST(QIROvadOptions, NegativePowerThresholdAndEdgePosteriorsAreAccepted) {
  for (const char* line :
       {"PowerThreshold=-3\n", "PosteriorThreshold=0\n", "PosteriorThreshold=1\n",
        "PowParameter=+\n", "PrerollLength=100000\n", "PowerThreshold=2 dB\n",
        "MaximumGapLength=45 frames\n"}) {
    // Each line gets its own setting and module, so no option carries over from the line before.
    VadSetting setting;
    Harness<QIROvad> h;
    EXPECT_EQ(h.Initialize(setting.Write(line)), 0) << line;
  }
}

class QIROvadTest : public ::testing::Test {
 protected:
  // ASSERT_EQ may only stand in a function returning void, and a failure leaves this function, not
  // the test that called it.
  void Start(Harness<QIROvad>& h, const std::string& extra) {
    ASSERT_EQ(h.Initialize(setting_.Write(extra)), 0);
  }
  VadSetting setting_;
};

TEST_F(QIROvadTest, OffReducesEveryFrameAndPassesEveryMark) {
  Harness<QIROvad> h;
  Start(h, "Vad=off\n");
  // Data before any tof passes too.
  std::vector<Put> puts = h.DeliverFloats(Frame(7, 40));
  // An assertion rather than an expectation, because the next lines read puts[0].
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].address, QIRO_ADDR_OUTPUT);
  // The input is pow, 0 and 0.07; taking the kind "cep" from it drops the power and leaves two
  // values.
  EXPECT_EQ(puts[0].values, (std::vector<float>{0.0f, 0.07f}));
  for (int type : std::vector<int>{TOF, S, E, EPV_CANCEL, EOF_}) {
    EXPECT_EQ(Types(h.Deliver(type)), (std::vector<int>{type}));
  }
  // These types put nothing even with "Vad" off, including 3, which stands for a type unknown to
  // the module.
  for (int type : std::vector<int>{EPV_INIT, EPV_STATUS_REQUEST1, EPV_STATUS_REQUEST2, 3}) {
    EXPECT_TRUE(h.Deliver(type).empty()) << type;
  }
}

TEST_F(QIROvadTest, UtteranceIsBracketedFromTheTofStartMark) {
  Harness<QIROvad> h;
  Start(h, "");
  EXPECT_TRUE(h.DeliverFloats(Frame(0, 30)).empty());  // no stream open yet
  std::vector<int> indices;
  // The start mark follows tof directly, and the onset at frame 29 adds no second one, so the list
  // holds a single S.
  EXPECT_EQ(Shape(Stream(h, Utterance()), &indices), (std::vector<int>{TOF, S, D, E, EOF_}));
  // Frames 0 to 28 are not speech but lie after the start mark, so they are sent although
  // "SendSpeechOnly" is on. Frames 91 to 169 come after the end and are held back.
  EXPECT_EQ(indices, Range(0, 90));
}

TEST_F(QIROvadTest, WithoutTheTofStartMarkOnlyTheUtteranceIsSent) {
  Harness<QIROvad> h;
  Start(h, "Tof_eq_StartMark=off\n");
  std::vector<int> indices;
  EXPECT_EQ(Shape(Stream(h, Utterance()), &indices), (std::vector<int>{TOF, S, D, E, EOF_}));
  // Without a start at tof nothing is open before the onset, so frames 0 to 28 are dropped as
  // well.
  EXPECT_EQ(indices, Range(29, 90));
}

TEST_F(QIROvadTest, SendingEveryFrameKeepsOneOutputPerInput) {
  struct Case {
    const char* lines;
    std::vector<int> shape;
  };
  const std::vector<Case> cases = {
      {"SendSpeechOnly=no\nTof_eq_StartMark=off\n", {TOF, D, S, D, E, D, EOF_}},
      {"SendSpeechOnly=no\n", {TOF, S, D, E, D, EOF_}},
  };
  for (const Case& c : cases) {
    Harness<QIROvad> h;
    Start(h, c.lines);
    std::vector<int> indices;
    const std::vector<Put> puts = Stream(h, Utterance());
    EXPECT_EQ(Shape(puts, &indices), c.shape) << c.lines;
    // 30 + 60 + 80 frames make 170, and each index appears once and in order.
    EXPECT_EQ(indices, Range(0, 169)) << c.lines;
    // The marks sit at the utterance's edges.
    int start = -1, end = -1, k = 0;
    // `k` counts the data frames put so far, so a mark's position is the index of the frame that
    // follows it: 91 means the end lies between frames 90 and 91.
    for (const Put& put : puts) {
      if (put.type == D) ++k;
      if (put.type == S) start = k;
      if (put.type == E) end = k;
    }
    // Only the first case switches the tof start off. In the other the start comes before any
    // data, so 29 would not hold for it.
    if (std::string(c.lines).find("off") != std::string::npos) {
      EXPECT_EQ(start, 29);
    }
    EXPECT_EQ(end, 91) << c.lines;
  }
}

TEST_F(QIROvadTest, EveryFrameComesOutForManyEndPointerSettings) {
  // The ten quiet frames at the front supply the first noise level. The bursts and gaps after them
  // vary in length, so that different settings join, drop or keep them, and the last burst is so
  // near the end that eof has to settle it.
  const std::vector<double> db = {0, 0,  0,  0,  0,  0,  0, 0, 0,  0, 30, 0, 30, 30, 30, 0, 0,
                                  0, 30, 30, 30, 30, 30, 0, 0, 30, 0, 0,  0, 0,  30, 30, 0};
  // Two values for each of four lengths give 16 settings, each run on a new module; the afterroll
  // stays at 2.
  for (int a : {1, 2}) {
    for (int b : {1, 3}) {
      for (int c : {1, 4}) {
        for (int d : {1, 3}) {
          Harness<QIROvad> h;
          Start(h, "SendSpeechOnly=no\nConsecutiveLength=" + std::to_string(a) +
                       "\nMaximumGapLength=" + std::to_string(b) + "\nMinimumUtteranceLength=" +
                       std::to_string(c) + "\nPrerollLength=" + std::to_string(d) + "\n");
          std::vector<int> indices;
          const std::vector<int> shape = Shape(Stream(h, db), &indices);
          // Comparing with the full range catches a lost, repeated or misplaced frame, wherever
          // the utterances fall.
          EXPECT_EQ(indices, Range(0, static_cast<int>(db.size()) - 1));
          EXPECT_EQ(shape.back(), EOF_);
          // Marks alternate, starting with the tof start.
          int open = 0;
          for (int type : shape) {
            if (type == S) {
              // The value before the step is compared, so a second start inside an open utterance
              // fails.
              EXPECT_EQ(open++, 0);
            }
            if (type == E) {
              EXPECT_EQ(open--, 1);
            }
          }
          // An utterance still running at eof must have received its end mark before the eof mark.
          EXPECT_EQ(open, 0);
        }
      }
    }
  }
}

TEST_F(QIROvadTest, EofRightAfterTof) {
  Harness<QIROvad> on;
  Harness<QIROvad> off;
  Start(on, "");
  Start(off, "Tof_eq_StartMark=off\n");
  // With no frame at all, the end mark comes from EndOfStream closing the start that tof put; with
  // that start off there is nothing to close.
  EXPECT_EQ(Types(Stream(on, {})), (std::vector<int>{TOF, S, E, EOF_}));
  EXPECT_EQ(Types(Stream(off, {})), (std::vector<int>{TOF, EOF_}));
  // Without an open stream eof and data are ignored.
  EXPECT_TRUE(on.Deliver(EOF_).empty());
  EXPECT_TRUE(on.DeliverFloats(Frame(0, 0)).empty());
}

// Five frames are fewer than the ten of the first noise level, so the power test has decided
// nothing when eof comes. Its flush must bring all five out.
TEST_F(QIROvadTest, ShortStreamIsDecidedAtEof) {
  Harness<QIROvad> h;
  Start(h, "SendSpeechOnly=no\nTof_eq_StartMark=off\n");
  std::vector<int> indices;
  // Called only to fill `indices`; the marks do not matter here.
  Shape(Stream(h, {0, 0, 0, 0, 0}), &indices);
  EXPECT_EQ(indices, Range(0, 4));
}

// The frame delivered before the second tof is still undecided and is dropped, so no data appears.
// The list also fixes that no end mark comes between the two streams.
TEST_F(QIROvadTest, TofOnAnOpenStreamPutsEofFirst) {
  Harness<QIROvad> h;
  Start(h, "");
  h.Deliver(TOF);
  h.DeliverFloats(Frame(0, 0));
  EXPECT_EQ(Types(h.Deliver(TOF)), (std::vector<int>{EOF_, TOF, S}));
}

// Start and end marks from outside are swallowed because the module sets its own. No stream is
// open here, which shows that cancel passes without one.
TEST_F(QIROvadTest, MarksOtherThanTofAndEofAreNotPassedWhenOn) {
  Harness<QIROvad> h;
  Start(h, "");
  for (int type : std::vector<int>{S, E, EPV_INIT, EPV_STATUS_REQUEST1, 3}) {
    EXPECT_TRUE(h.Deliver(type).empty()) << type;
  }
  EXPECT_EQ(Types(h.Deliver(EPV_CANCEL)), (std::vector<int>{EPV_CANCEL}));
}

TEST_F(QIROvadTest, SequentialNoiseEstimateFollowsARisingFloor) {
  // 10 frames at 0 dB set the level; 20 at 5 dB are noise and become the
  // level; 40 at 10 dB are then below level + 8, though above the first level.
  std::vector<double> db(10, 0.0);
  // 5 dB is below the first level plus 8, so these frames count as noise. Twenty of them fill the
  // buffer of 5 completely and bring the level to 5.
  db.insert(db.end(), 20, 5.0);
  db.insert(db.end(), 40, 10.0);
  db.insert(db.end(), 20, 0.0);
  Harness<QIROvad> fixed;
  Harness<QIROvad> following;
  Start(fixed, "Tof_eq_StartMark=off\n");
  Start(following,
        "Tof_eq_StartMark=off\nPowerNoiseSequentialEstimation=on\nPowerNoiseBufferLength=5\n");
  // Against the fixed level of 0 dB the limit is 8, so 10 dB is speech; with the level at 5 the
  // limit is 13 and the same frames are noise.
  EXPECT_EQ(Shape(Stream(fixed, db)), (std::vector<int>{TOF, S, D, E, EOF_}));
  EXPECT_EQ(Shape(Stream(following, db)), (std::vector<int>{TOF, EOF_}));
}

TEST_F(QIROvadTest, MedianNoiseLevelIsNotPulledUpByTheLouderNoiseFrames) {
  // 10 frames at 0 dB set the level; noise frames at 0 and 7 dB follow (all below level + 8),
  // the last five 0 0 7 0 7: mean 2.8, median 0. Frames at 9.5 dB are then speech only
  // against the median.
  std::vector<double> db(10, 0.0);
  // Wherever the window of 5 falls in this repeated pattern, it holds three 0s and two 7s, so the
  // mean and median do not depend on where the run is cut.
  for (int k = 0; k < 4; ++k) db.insert(db.end(), {0.0, 0.0, 7.0, 0.0, 7.0});
  db.insert(db.end(), 10, 9.5);
  db.insert(db.end(), 20, 0.0);
  const std::string following =
      "Tof_eq_StartMark=off\nPowerNoiseSequentialEstimation=on\nPowerNoiseBufferLength=5\n";
  Harness<QIROvad> mean;
  Harness<QIROvad> median;
  Start(mean, following);
  Start(median, following + "PowerNoiseStatistic=median\n");
  // The limit is 2.8 + 8 = 10.8 for the mean, above 9.5, and 0 + 8 = 8 for the median, below it.
  EXPECT_EQ(Shape(Stream(mean, db)), (std::vector<int>{TOF, EOF_}));
  EXPECT_EQ(Shape(Stream(median, db)), (std::vector<int>{TOF, S, D, E, EOF_}));
}

TEST_F(QIROvadTest, ZerothCepstrumAsPowerIsUsedAsItIs) {
  Harness<QIROvad> h;
  // The input kind has to change along with the power kind, since a power component missing from
  // the input is refused.
  Start(h, "Tof_eq_StartMark=off\nInputParameter=c0+cep\nPowParameter=c0\n");
  // c0 is taken as the power directly: 0 then 30.
  std::vector<Put> all = h.Deliver(TOF);
  // Fifteen quiet frames cover the ten of the first noise level. The loud ones run to the last
  // frame, so the end mark is put at eof.
  for (int k = 0; k < 40; ++k) {
    Append(all, h.DeliverFloats({k < 15 ? 0.0f : 30.0f, 0.0f, 0.01f * k}));
  }
  Append(all, h.Deliver(EOF_));
  std::vector<int> indices;
  EXPECT_EQ(Shape(all, &indices), (std::vector<int>{TOF, S, D, E, EOF_}));
  // The first loud frame is 15, and the preroll of 2 starts the utterance one frame earlier, as
  // with frame 29 in Utterance.
  EXPECT_EQ(indices.front(), 14);
}

}  // namespace
