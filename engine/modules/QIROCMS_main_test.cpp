/*
 * Drives the cepstral-mean module through a harness that delivers one event at a time and returns
 * what the module put for it. The option tests check the refusal and the exact message; the stream
 * tests feed small vectors whose normalised elements share one value, so results can be worked out
 * by hand as value minus mean. The order of deliveries matters within a test, because held frames
 * and running means carry over from one to the next until a tof, and the 1pass mean even beyond
 * it.
 */
#include "QIROCMS_main.h"

#include <gtest/gtest.h>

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

// The kind pow+c0+cep with n = 2: pow passes, c0 and both cepstra are normalised.
const char kSmallKind[] = "CepstrumOrder=2\nParameter=pow+c0+cep\n";

// A vector whose normalised values are all `value`, with pow = 100 + value.
std::vector<float> Vec(float value) { return {100 + value, value, value, value}; }

// The data puts as their c0 values, after checking that pow passed unchanged
// and every normalised value equals c0.
std::vector<float> C0s(const std::vector<Put>& puts, const std::vector<float>& pows) {
  std::vector<float> c0;
  std::size_t k = 0;
  for (const Put& put : puts) {
    if (put.type != EPV_DATA) continue;
    EXPECT_EQ(put.address, DataAddressOf("QIROvad"));
    EXPECT_EQ(put.values.size(), 4u);
    // EXPECT_EQ above only records the failure and goes on, so this return keeps the indexing
    // below inside the vector.
    if (put.values.size() != 4u) return c0;
    // Pows may be shorter than the data puts, or empty, in which case the remaining vectors go
    // without the pow check.
    if (k < pows.size()) {
      EXPECT_EQ(put.values[0], pows[k]);
    }
    EXPECT_EQ(put.values[2], put.values[1]);
    EXPECT_EQ(put.values[3], put.values[1]);
    c0.push_back(put.values[1]);
    ++k;
  }
  return c0;
}

// The block handed to the option library is written from CmsOptions; the
// option list has always shown it so.
TEST(QIROcmsDefaultsTest, BlockIsWrittenFromTheOptionsInReadingOrder) {
  // Pins both the default values and their order, which is the order in which ReadOptions asks for
  // them; a reordered read or a changed default shows up here.
  EXPECT_EQ(QIROcms::DefaultsText(),
            "CepstrumOrder=12\n"
            "Parameter=pow+cep+dpow+dcep\n"
            "CMSType=2pass\n"
            "AttRate=0.9\n"
            "InitMean=\n"
            "Delay=90\n"
            "AverageFrames=0\n");
}

class QIROcmsTest : public ::testing::Test {
 protected:
  void Start(Harness<QIROcms>& h, const std::string& lines) {
    // A fatal assertion returns from this helper only, so the calling test still runs on after a
    // failed Initialize. WriteConfig numbers its files, so two harnesses started in one test get
    // separate option files.
    ASSERT_EQ(h.Initialize(dir_.WriteConfig(lines)), 0);
  }
  // Feeds the values and returns every put.
  std::vector<Put> Feed(Harness<QIROcms>& h, const std::vector<float>& values) {
    std::vector<Put> all;
    // The harness empties the event store at each delivery, so puts are gathered frame by frame
    // and stay in the order they were made.
    for (float v : values) Append(all, h.DeliverFloats(Vec(v)));
    return all;
  }

  TempDir dir_;
};

TEST_F(QIROcmsTest, DefaultsNormaliseTwentySixFloatsPerUtterance) {
  Harness<QIROcms> h;
  std::string err;
  ASSERT_EQ(h.InitializeQuietly(dir_.Write("empty.conf", ""), &err), 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(h.module().Type(), "2pass");
  // With order 12, pow+cep+dpow+dcep makes 1 + 12 + 1 + 12 = 26 elements; the 2 is the float type,
  // the same in and out.
  EXPECT_EQ(h.DataParams(), (std::vector<int>{2, 26, 2, 26}));
}

struct BadOption {
  std::string lines;
  std::string message;
};

// GoogleTest finds this by argument type. PrintedCaseName builds the case names from its text, so
// the option lines become part of the test name.
void PrintTo(const BadOption& c, std::ostream* out) { *out << module_test::OneLine(c.lines); }

class QIROcmsOptionTest : public ::testing::TestWithParam<BadOption> {};

TEST_P(QIROcmsOptionTest, RefusedWithItsMessage) {
  TempDir dir;
  // Five values on two lines. The cases that use these files have the kind pow+c0+cep+dpow+dc0 at
  // order 2, which needs 1 + 1 + 2 + 1 + 1 = 6.
  const std::string shortMean = dir.Write("short.mean", "1 2 3\n4 5\n");
  const std::string nanMean = dir.Write("nan.mean", "1 2 3\n4 nan 6\n");
  std::string lines = GetParam().lines;
  const std::string slot = "SHORT";
  // The temporary path is known only at run time, so a case writes SHORT or NAN where the path
  // belongs. The search is case-sensitive, which leaves AttRate=nan as it is.
  if (lines.find(slot) != std::string::npos)
    lines.replace(lines.find(slot), slot.size(), shortMean);
  const std::string nanSlot = "NAN";
  if (lines.find(nanSlot) != std::string::npos)
    lines.replace(lines.find(nanSlot), nanSlot.size(), nanMean);
  Harness<QIROcms> h;
  std::string err;
  EXPECT_EQ(h.InitializeQuietly(dir.Write("m.conf", lines), &err), 1);
  // Compares the whole captured error stream, so an additional message fails the case just as a
  // wrong one does.
  EXPECT_EQ(err, GetParam().message);
}

// Options a case leaves out take their defaults, so each case is refused for the lines it gives.
// The upper limits are covered too: AverageFrames=100001 is refused as out of range, not cut down.
INSTANTIATE_TEST_SUITE_P(
    Options, QIROcmsOptionTest,
    ::testing::Values(
        BadOption{"CepstrumOrder=0\n",
                  "@QIROcms_init ERROR : OPTION CepstrumOrder is out of range.\n"},
        BadOption{"Parameter=\n", "@QIROcms_init ERROR : OPTION Parameter is not setting.\n"},
        BadOption{"Parameter=pow+foo\n", "@QIROcms_init ERROR : OPTION Parameter are different\n"},
        BadOption{"CMSType=3pass\n", "@QIROcms_init ERROR : OPTION CMSType are different\n"},
        BadOption{"CMSType=Average\n", "@QIROcms_init ERROR : OPTION CMSType are different\n"},
        BadOption{"AttRate=1.5\n", "@QIROcms_init ERROR : OPTION AttRate is out of range.\n"},
        BadOption{"AttRate=-0.1\n", "@QIROcms_init ERROR : OPTION AttRate is out of range.\n"},
        BadOption{"CMSType=online\n", "@QIROcms_init ERROR : OPTION InitMean is not setting.\n"},
        BadOption{"Delay=-1\n", "@QIROcms_init ERROR : OPTION Delay is out of range.\n"},
        BadOption{"AverageFrames=-2\n",
                  "@QIROcms_init ERROR : OPTION AverageFrames is out of range.\n"},
        BadOption{"CMSType=online\nInitMean=/nonexistent/init.mean\n",
                  "@QIROcms_init ERROR : OPTION InitMean is file open error.\n"},
        // A device or a directory is not a file of values: /dev/zero would never end.
        BadOption{"CMSType=online\nInitMean=/dev/zero\n",
                  "@QIROcms_init ERROR : OPTION InitMean is file open error.\n"},
        BadOption{"CMSType=online\nInitMean=/tmp\n",
                  "@QIROcms_init ERROR : OPTION InitMean is file open error.\n"},
        BadOption{"CepstrumOrder=2\nParameter=pow+c0+cep+dpow+dc0\nCMSType=online\n"
                  "InitMean=NAN\n",
                  "@QIROcms_init ERROR : OPTION InitMean holds a value that is not a finite "
                  "number.\n"},
        // Five values for a vector of six.
        BadOption{"CepstrumOrder=2\nParameter=pow+c0+cep+dpow+dc0\nCMSType=online\n"
                  "InitMean=SHORT\n",
                  "@QIROcms_init ERROR : OPTION InitMean holds fewer values than the feature "
                  "vector.\n"},
        // Sizes far beyond any use, and values that are not numbers.
        BadOption{"CepstrumOrder=2147483647\n",
                  "@QIROcms_init ERROR : OPTION CepstrumOrder is out of range.\n"},
        BadOption{"Delay=2147483647\n", "@QIROcms_init ERROR : OPTION Delay is out of range.\n"},
        BadOption{"AverageFrames=100001\n",
                  "@QIROcms_init ERROR : OPTION AverageFrames is out of range.\n"},
        BadOption{"AverageFrames=abc\n",
                  "@QIROcms_init ERROR : OPTION AverageFrames is out of range.\n"},
        BadOption{"Delay=x90\n", "@QIROcms_init ERROR : OPTION Delay is out of range.\n"},
        BadOption{"AttRate=nan\n", "@QIROcms_init ERROR : OPTION AttRate is out of range.\n"}),
    module_test::PrintedCaseName());

TEST_F(QIROcmsTest, InitMeanIsOnlyNeededOnline) {
  // The default InitMean is empty, so these starts succeed only because the check for it is
  // confined to online.
  for (const char* type : {"1pass", "2pass", "average"}) {
    Harness<QIROcms> h;
    Start(h, std::string("CMSType=") + type + "\n");
    EXPECT_EQ(h.module().Type(), type);
  }
}

TEST_F(QIROcmsTest, AverageOverTwoFramesAndOverAllFrames) {
  Harness<QIROcms> two;
  Harness<QIROcms> all;
  Start(two, std::string(kSmallKind) + "CMSType=average\nAverageFrames=2\n");
  Start(all, std::string(kSmallKind) + "CMSType=average\nAverageFrames=0\n");
  const std::vector<float> pows = {101, 103, 105, 107};
  // Each frame loses the mean of the frames before it, not counting itself. With a window of two,
  // 5 - (1 + 3) / 2 = 3 and 7 - (3 + 5) / 2 = 3; over all frames the last is 7 - (1 + 3 + 5) / 3 =
  // 4. The first frame meets a zero mean and stays 1.
  EXPECT_EQ(C0s(Feed(two, {1, 3, 5, 7}), pows), (std::vector<float>{1, 2, 3, 3}));
  EXPECT_EQ(C0s(Feed(all, {1, 3, 5, 7}), pows), (std::vector<float>{1, 2, 3, 4}));
  // tof starts from a zero mean again.
  EXPECT_EQ(Types(two.Deliver(EPV_TOF)), (std::vector<int>{EPV_TOF}));
  // Had the mean survived the tof, this would be 9 - (5 + 7) / 2 = 3 instead of 9.
  EXPECT_EQ(C0s(Feed(two, {9}), {109}), (std::vector<float>{9}));
}

TEST_F(QIROcmsTest, OnlineStartsFromTheInitialMean) {
  // One value per element of pow+c0+cep: 7 for pow, then 2 for c0 and both cepstra. The 7 must
  // have no effect, since pow passes unchanged.
  const std::string mean = dir_.Write("init.mean", "7 2\n2 2\n");
  Harness<QIROcms> none;
  Harness<QIROcms> weighted;
  Start(none, std::string(kSmallKind) + "CMSType=online\nDelay=0\nInitMean=" + mean + "\n");
  Start(weighted, std::string(kSmallKind) + "CMSType=online\nDelay=2\nInitMean=" + mean + "\n");
  // Delay weights the initial mean, so 0 drops it. The current frame counts in its own mean here:
  // 5 - 5 = 0, then 9 - (5 + 9) / 2 = 2.
  EXPECT_EQ(C0s(Feed(none, {5, 9}), {105, 109}), (std::vector<float>{0, 2}));
  // Mean (2 * 2 + 5) / 3 = 3, then (2 * 2 + 5 + 9) / 4 = 4.5.
  EXPECT_EQ(C0s(Feed(weighted, {5, 9}), {105, 109}), (std::vector<float>{2, 4.5}));
}

TEST_F(QIROcmsTest, TwoPassHoldsEachUtteranceUntilEndAndRepeatsAtASecondEnd) {
  Harness<QIROcms> h;
  Start(h, kSmallKind);
  // Nothing may come out before the end, as the mean of the whole utterance is not known until
  // then; here it is (1 + 3) / 2 = 2.
  EXPECT_TRUE(Feed(h, {1, 3}).empty());
  std::vector<Put> end = h.Deliver(EPV_END);
  EXPECT_EQ(Types(end), (std::vector<int>{EPV_DATA, EPV_DATA, EPV_END}));
  EXPECT_EQ(C0s(end, {101, 103}), (std::vector<float>{-1, 1}));
  EXPECT_TRUE(Feed(h, {8}).empty());
  // The earlier vectors again, now with the mean (1 + 3 + 8) / 3 = 4.
  EXPECT_EQ(C0s(h.Deliver(EPV_END), {101, 103, 108}), (std::vector<float>{-3, -1, 4}));
  // eof does not flush; tof forgets the held vectors.
  EXPECT_TRUE(Feed(h, {5}).empty());
  EXPECT_EQ(Types(h.Deliver(EPV_EOF)), (std::vector<int>{EPV_EOF}));
  EXPECT_EQ(Types(h.Deliver(EPV_TOF)), (std::vector<int>{EPV_TOF}));
  Feed(h, {2, 6});
  // The mean is (2 + 6) / 2 = 4. If the 5 were still held, three vectors would come out instead of
  // two.
  EXPECT_EQ(C0s(h.Deliver(EPV_END), {102, 106}), (std::vector<float>{-2, 2}));
}

TEST_F(QIROcmsTest, OnePassHoldsOnlyTheFirstUtterance) {
  Harness<QIROcms> h;
  Start(h, std::string(kSmallKind) + "CMSType=1pass\nAttRate=0.5\n");
  // An end with nothing since tof keeps the carried mean finite.
  EXPECT_EQ(Types(h.Deliver(EPV_END)), (std::vector<int>{EPV_END}));
  EXPECT_TRUE(Feed(h, {2, 4}).empty());
  EXPECT_EQ(C0s(h.Deliver(EPV_END), {102, 104}), (std::vector<float>{-1, 1}));
  // Carried mean 3 at once; the next end averages everything since tof,
  // (2 + 4 + 7) / 3, into it: 0.5 * 3 + 0.5 * 13 / 3 = 11 / 3, kept across tof.
  EXPECT_EQ(C0s(Feed(h, {7}), {107}), (std::vector<float>{4}));
  // The 7 already went out when it was fed, so this end puts no data and only updates the carried
  // mean.
  EXPECT_EQ(Types(h.Deliver(EPV_END)), (std::vector<int>{EPV_END}));
  h.Deliver(EPV_TOF);
  const std::vector<float> c0 = C0s(Feed(h, {6}), {106});
  // Stops the test before c0[0] is read from an empty vector.
  ASSERT_EQ(c0.size(), 1u);
  // 11 / 3 has no exact binary form and the output is narrowed to float, hence a tolerance and not
  // equality.
  EXPECT_NEAR(c0[0], 6 - 11.0 / 3, 1e-5);
}

TEST_F(QIROcmsTest, MarksPassOnStatusAndUnknownTypesPutNothing) {
  Harness<QIROcms> h;
  Start(h, std::string(kSmallKind) + "CMSType=average\n");
  // No frame has been delivered, so even the end has nothing to flush and each mark yields exactly
  // one put.
  for (int type : {EPV_START, EPV_CANCEL, EPV_EOF, EPV_TOF, EPV_END}) {
    const std::vector<Put> puts = h.Deliver(type);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].address, DataAddressOf("QIROvad"));
    EXPECT_EQ(puts[0].type, type);
  }
  // These types go no further than the module; the bare 3 is there as a type it does not know. The
  // streamed type tells which one failed.
  for (int type : std::vector<int>{EPV_INIT, EPV_STATUS_REQUEST1, EPV_STATUS_REQUEST2, 3}) {
    EXPECT_TRUE(h.Deliver(type).empty()) << type;
  }
}

TEST_F(QIROcmsTest, ShortRecordIsCompletedWithZeros) {
  Harness<QIROcms> h;
  Start(h, std::string(kSmallKind) + "CMSType=average\n");
  const std::vector<Put> puts = h.DeliverFloats({100, 1});
  ASSERT_EQ(puts.size(), 1u);
  // The two absent cepstra become 0. As the first frame meets a zero mean, the elements that were
  // given come out unchanged.
  EXPECT_EQ(puts[0].values, (std::vector<float>{100, 1, 0, 0}));
}

TEST_F(QIROcmsTest, ManyVectorsAtOneEndEachKeepTheirOwnRecord) {
  Harness<QIROcms> h;
  Start(h, kSmallKind);
  std::vector<float> values;
  // 250 vectors are more than the 200 records the module asks of its pool at the start, so one
  // flush has to go beyond that number.
  for (int i = 0; i < 250; ++i) values.push_back(static_cast<float>(i % 2 == 0 ? 1 : -1));
  Feed(h, values);
  // The harness reads the records only after Execute has returned, when all 250 are put, so two
  // puts sharing a record would show the later value twice. The empty list leaves out the pow
  // check.
  const std::vector<float> c0 = C0s(h.Deliver(EPV_END), {});
  EXPECT_EQ(c0, values);  // the mean of +1 and -1 is 0
}

}  // namespace
