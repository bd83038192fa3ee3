/*
 * Checks how OptionsParse reads settings text, arguments and default blocks, and how it checks
 * names against the known ones. The parsing tests feed a string through an in-memory stream and
 * compare what is read back; the set id that Parse or SetDefOpts stores links the two steps.
 * Results are bit sets in which 1 is success and 32 marks a skipped token, so 33 means both.
 * Messages are matched by capturing standard error around the call. NameCheckTest adds a file on
 * disk, because the name check takes a path rather than a stream.
 */
#include "OptionsParse.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "QIROutil_alloc.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Lookup outcomes that are not text get markers in angle brackets, so a failed lookup, an option
// written without "=" and an empty value stay distinct in one string comparison.
const char kMissing[] = "<missing>";
const char kBare[] = "<bare>";

class OptionsParseTest : public ::testing::Test {
 protected:
  // Parses text as a settings file.
  int parseFile(const std::string& text, int* id, const char* group = nullptr,
                std::vector<const char*> args = {}) {
    // Mode "r" means the stream does not write to the buffer, so the const_cast does no harm. The
    // text is read in place and must live until the fclose.
    FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    EXPECT_NE(file, nullptr);
    int result = parser_.Parse(file, id, group, static_cast<int>(args.size()),
                               const_cast<char**>(args.data()));
    std::fclose(file);
    return result;
  }

  // A zero return means the set has no such option; success with a null pointer means it was
  // written bare. A successful read also marks the option as read, which the test of the defaults
  // block depends on.
  std::string valueOf(int id, const char* name) {
    char* raw = nullptr;
    if (!parser_.GetOptValue(id, name, &raw)) return kMissing;
    QIROutil_string value(raw);
    return value != nullptr ? value.get() : kBare;
  }

  std::string defaultOf(int id, const char* name) {
    char* raw = nullptr;
    if (!parser_.GetOptDefValue(id, name, &raw)) return kMissing;
    QIROutil_string value(raw);
    return value != nullptr ? value.get() : kBare;
  }

  OptionsParse parser_;
};

struct TokenCase {
  const char* text;
  const char* name;
  const char* expected;
};

TEST_F(OptionsParseTest, FileTokenizer) {
  const TokenCase cases[] = {
      {"#FrameShift=5\n", "FrameShift", kMissing},
      {"  #x\nA=1\n", "x", kMissing},
      {"  #x\nA=1\n", "A", "1"},
      {"#a\n#b\nc=1", "c", "1"},  // consecutive comment lines, last line without line feed
      {"a=b#c\n", "a", "b#c"},
      {"FilterBankOrder=24   # note\n", "FilterBankOrder", "24   # note"},
      {"a=1\tb=2\n", "a", "1"},
      {"a=1\tb=2\n", "b", "2"},
      {"path='x y'\n", "path", "x y"},
      {"path=x\\ y\n", "path", "x y"},
      {"path=\"a\tb\"\n", "path", "a\tb"},  // a quoted tab stays
      {"path='a\nb'\n", "path", "ab"},      // a quoted line feed is dropped
      {"path=\"it's\"\n", "path", "it's"},  // one quote kind inside the other
      {"path=a\\\nb\n", "path", "a\nb"},    // an escaped line feed is kept
      {"name=a b\n", "name", "a b"},
      {"path=a:b\n", "path", "a:b"},
      {"flag\n", "flag", kBare},
      {"empty=\n", "empty", ""},
      {"quoted='\"\"'\n", "quoted", ""},      // two double quotes stand for the empty value
      {"FrameShift=5\n", "frameSHIFT", "5"},  // lookups ignore case
      {"a=1\na=2\n", "a", "2"},               // a later line wins
  };
  for (const TokenCase& c : cases) {
    OptionsParse parser;
    int id = 0;
    std::string text = c.text;
    FILE* file = fmemopen(text.data(), text.size(), "r");
    ASSERT_EQ(parser.Parse(file, &id, nullptr, 0, nullptr), 1) << c.text;
    std::fclose(file);
    char* raw = nullptr;
    std::string got = kMissing;
    if (parser.GetOptValue(id, c.name, &raw)) got = raw != nullptr ? raw : kBare;
    QIROutil_free(raw);
    EXPECT_EQ(got, c.expected) << "text: " << c.text;
  }
}

TEST_F(OptionsParseTest, EnvironmentReferencesInFiles) {
  ::setenv("KAVREL_OPT_DIR", "/data/models", 1);
  ::setenv("KAVREL_OPT_RAW", "#$KAVREL_OPT_DIR", 1);
  ::unsetenv("KAVREL_OPT_UNSET");
  int id = 0;
  CaptureStderr();
  // The unset variable costs a message but not the parse: the result stays 1 and the reference
  // becomes empty text, so "/x" remains. The last line has no line feed, so the end of the input
  // must also end a variable name.
  ASSERT_EQ(parseFile("gmm=$KAVREL_OPT_DIR/clean.gmm\n"
                      "raw=$KAVREL_OPT_RAW\n"
                      "gone=$KAVREL_OPT_UNSET/x\n"
                      "end=$KAVREL_OPT_DIR",
                      &id),
            1);
  EXPECT_EQ(GetCapturedStderr(), "@optionslib ERROR: env 'KAVREL_OPT_UNSET' is not set\n");
  EXPECT_EQ(valueOf(id, "gmm"), "/data/models/clean.gmm");
  EXPECT_EQ(valueOf(id, "raw"), "#$KAVREL_OPT_DIR");  // a value is not scanned again
  EXPECT_EQ(valueOf(id, "gone"), "/x");
  EXPECT_EQ(valueOf(id, "end"), "/data/models");
}

TEST_F(OptionsParseTest, LongTokensNamesAndValuesAreKeptWhole) {
  const std::string longValue(25000, 'v');
  const std::string longName(15000, 'N');
  ::setenv("KAVREL_OPT_LONG", longValue.c_str(), 1);
  ::unsetenv(longName.c_str());
  int id = 0;
  CaptureStderr();
  ASSERT_EQ(
      parseFile("token=" + longValue + "\nenv=$KAVREL_OPT_LONG\nunset=$" + longName + "\nafter=1\n",
                &id),
      1);
  EXPECT_EQ(GetCapturedStderr(), "@optionslib ERROR: env '" + longName + "' is not set\n");
  EXPECT_EQ(valueOf(id, "token"), longValue);
  EXPECT_EQ(valueOf(id, "env"), longValue);
  EXPECT_EQ(valueOf(id, "unset"), "");
  EXPECT_EQ(valueOf(id, "after"), "1");
}

TEST_F(OptionsParseTest, GroupPrefixes) {
  int mfcc = 0;
  // 33 is 1 plus 32: the line for the other group is skipped, yet the parse succeeds. A line
  // without a prefix goes into the set as well.
  EXPECT_EQ(parseFile("QIROmmse:FrameShift=5\nQIROmfcc:FrameShift=7\nCepstrumOrder=12\n", &mfcc,
                      "QIROmfcc"),
            33);
  EXPECT_EQ(valueOf(mfcc, "FrameShift"), "7");
  EXPECT_EQ(valueOf(mfcc, "CepstrumOrder"), "12");

  int ungrouped = 0;
  EXPECT_EQ(parseFile("QIROmmse:FrameShift=5\n", &ungrouped), 33);
  EXPECT_EQ(valueOf(ungrouped, "FrameShift"), kMissing);

  // The set's group name must begin the token.
  int longer = 0;
  // The prefix may be longer than the group: QIROmmse2 starts with QIROmmse, so "a" is taken. QIRO
  // is shorter, so "b" is skipped and adds the 32.
  EXPECT_EQ(parseFile("QIROmmse2:a=1\nQIRO:b=2\n", &longer, "QIROmmse"), 33);
  EXPECT_EQ(valueOf(longer, "a"), "1");
  EXPECT_EQ(valueOf(longer, "b"), kMissing);
}

TEST_F(OptionsParseTest, ResultBitsOfFailedAndSkippedTokens) {
  int id = 0;
  CaptureStderr();
  // A prefix with nothing after it is a format error. It costs the whole source its success bit,
  // although "b", which follows it, is still stored.
  EXPECT_EQ(parseFile("a=1\nQIROmmse:\nb=2\n", &id, "QIROmmse"), 0);
  EXPECT_EQ(GetCapturedStderr(),
            "OptionsParse::optionSetDB() : option format error. : QIROmmse:\n");
  EXPECT_EQ(valueOf(id, "b"), "2");  // the rest of the source is still read

  // A failed and a skipped token give 32; the arguments then make it a success.
  int mixed = 0;
  CaptureStderr();
  EXPECT_EQ(parseFile("QIROmmse:\nQIROvad:x=1\n", &mixed, "QIROmmse"), 32);
  int withArgs = 0;
  // The arguments succeed by themselves, so their 1 joins the 32 left by the file and gives 33.
  EXPECT_EQ(parseFile("QIROmmse:\nQIROvad:x=1\n", &withArgs, "QIROmmse", {"prog", "-y=2"}), 33);
  GetCapturedStderr();
  EXPECT_EQ(valueOf(withArgs, "y"), "2");
}

TEST_F(OptionsParseTest, ArgumentsOverrideTheFileAndRejectLooseEquals) {
  int id = 0;
  // The arguments are applied after the file, so "arg" replaces "file". "plain" has no dash and is
  // ignored without lowering the result.
  ASSERT_EQ(parseFile("a=file\nb=file\n", &id, nullptr, {"prog", "-a=arg", "plain", "-c"}), 1);
  EXPECT_EQ(valueOf(id, "a"), "arg");
  EXPECT_EQ(valueOf(id, "b"), "file");
  EXPECT_EQ(valueOf(id, "c"), kBare);
  EXPECT_EQ(valueOf(id, "plain"), kMissing);

  const char* args[] = {"prog", "-x", "=", "5"};
  int other = 0;
  CaptureStderr();
  EXPECT_EQ(parser_.Parse(nullptr, &other, nullptr, 4, const_cast<char**>(args)), 0);
  EXPECT_EQ(GetCapturedStderr(), "argParse() : format error. SPACES around the '='\n");

  CaptureStderr();
  int unknown = 42;
  // A count of 1 covers just the program name, so no option is parsed and the failure comes from
  // the id: no set has the id 42.
  EXPECT_EQ(parser_.Parse(nullptr, &unknown, nullptr, 1, const_cast<char**>(args)), 0);
  EXPECT_NE(GetCapturedStderr().find("optionsId=42"), std::string::npos);
}

TEST_F(OptionsParseTest, DefaultsBlockIsOverriddenAndKeepsItsState) {
  int id = 0;
  EXPECT_EQ(parser_.SetDefOpts(&id, "QIROmmse", ""), 0);
  EXPECT_EQ(id, 0);
  ASSERT_EQ(parser_.SetDefOpts(&id, "QIROmmse", "A=1\nB=2\nQIROmmse:C=3"), 1);
  ASSERT_NE(id, 0);
  ASSERT_EQ(parseFile("a=5\n", &id, "QIROmmse"), 1);

  // The states seen here are -1 for a value still at its default and unread, 1 once GetOptValue
  // has read it, and 0 for a value that the file replaced. An unknown name also gives 0, so 0 does
  // not prove that the option exists.
  EXPECT_EQ(parser_.CheckReadAlready(id, "A"), 0);
  EXPECT_EQ(parser_.CheckReadAlready(id, "B"), -1);
  EXPECT_EQ(defaultOf(id, "A"), "1");
  EXPECT_EQ(parser_.CheckReadAlready(id, "B"), -1);  // reading a default does not mark
  EXPECT_EQ(valueOf(id, "A"), "5");
  EXPECT_EQ(valueOf(id, "B"), "2");
  EXPECT_EQ(parser_.CheckReadAlready(id, "B"), 1);
  EXPECT_EQ(parser_.CheckReadAlready(id, "nothing"), 0);

  // A group-prefixed line of a defaults block sets a value but no default.
  EXPECT_EQ(valueOf(id, "C"), "3");
  // The lookup succeeds with a null default, hence the bare marker and not the missing one.
  EXPECT_EQ(defaultOf(id, "C"), kBare);
}

TEST_F(OptionsParseTest, SetsOfDifferentReadersStayApart) {
  const std::string text = "QIROmmse:FrameShift=5\nQIROmfcc:FrameShift=7\nshared=1\n";
  int mmse = 0;
  int mfcc = 0;
  // Both ids start at 0, so each call makes its own set in the same parser. The line of the other
  // group is skipped each time, giving 33.
  EXPECT_EQ(parseFile(text, &mmse, "QIROmmse"), 33);
  EXPECT_EQ(parseFile(text, &mfcc, "QIROmfcc"), 33);
  EXPECT_NE(mmse, mfcc);
  EXPECT_EQ(valueOf(mmse, "FrameShift"), "5");
  EXPECT_EQ(valueOf(mfcc, "FrameShift"), "7");
  EXPECT_EQ(valueOf(mmse, "shared"), "1");
  EXPECT_EQ(valueOf(mfcc, "shared"), "1");
}

class NameCheckTest : public OptionsParseTest {
 protected:
  void SetUp() override {
    // mkstemp fills in the X characters in place, so the pattern must be a writable array. It also
    // creates the file; the descriptor is closed because write opens the path again.
    char pattern[] = "/tmp/options_check_XXXXXX";
    int fd = ::mkstemp(pattern);
    ASSERT_GE(fd, 0);
    ::close(fd);
    path_ = pattern;
    name_ = path_.substr(path_.rfind('/') + 1);
  }
  void TearDown() override { std::remove(path_.c_str()); }
  void write(const std::string& text) {
    FILE* file = std::fopen(path_.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(text.c_str(), file);
    std::fclose(file);
  }
  std::string path_;
  std::string name_;
};

TEST_F(NameCheckTest, ReportsUnknownNamesWithFileAndLine) {
  // Positions count physical lines, comments included. The quoted name spans two lines and is
  // reported at the first of them, the seventh, with its line feed dropped. A colon after "="
  // belongs to the value, so "a:b" names no group, and "framelength" passes because case is
  // ignored.
  write(
      "QIROmmse:FrameShift=10.0\tQIROcms:CMSType=2pass\n"
      "# comment=1\n"
      "QIROxxx:foo=1\n"
      "  bogus=2 FrameLength=20\n"
      "=3\n"
      "directory=a:b\n"
      "'quoted\nSplit'=1\n"
      "framelength\n");
  // The first argument is the program's own name and "plain" has no dash, so neither is reported;
  // "-nonsense" is listed with "argument" in place of a position.
  const char* args[] = {"dummy", "-config=x", "-QIROvad:Vad=on", "-nonsense", "plain"};
  CaptureStderr();
  EXPECT_EQ(parser_.checkAllOptionNames(path_.c_str(), 5, const_cast<char**>(args)), 0);
  EXPECT_EQ(GetCapturedStderr(),
            "Option Wrong: Invalid program name specified as below;\n"
            "  Invalid program name: QIROxxx (" +
                name_ +
                ":3)\n\n"
                "Option Wrong: Invalid option name specified as below;\n"
                "  Invalid option name: foo (" +
                name_ +
                ":3)\n"
                "  Invalid option name: bogus (" +
                name_ +
                ":4)\n"
                "  Invalid option name: no option name. (" +
                name_ +
                ":5)\n"
                "  Invalid option name: quotedSplit (" +
                name_ +
                ":7)\n"
                "  Invalid option name: nonsense (argument)\n\n");
}

TEST_F(NameCheckTest, KnownNamesPassAndUnreadableFileFails) {
  write("QIROmmse:CleanSpeechGMM=x.gmm\nQIROofe:Timeout_cmd=/usr/bin/timeout\nconfig=x\n");
  CaptureStderr();
  EXPECT_EQ(parser_.checkAllOptionNames(path_.c_str(), 0, nullptr), 1);
  EXPECT_EQ(parser_.checkAllOptionNames(nullptr, 0, nullptr), 1);
  EXPECT_EQ(GetCapturedStderr(), "");

  CaptureStderr();
  EXPECT_EQ(parser_.checkAllOptionNames("/nonexistent/options.cfg", 0, nullptr), 0);
  EXPECT_EQ(GetCapturedStderr(), "Error: Option check error.\n");
}

// A settings file of many distinct options is read whole by each of three readers, as the
// engine's modules read it, each name still found whatever its case and a later line still
// replacing an earlier one. A lookup that walked the whole list for every line made this take
// minutes.
TEST_F(OptionsParseTest, LongFileOfDistinctOptionsIsReadWholeByEveryReader) {
  constexpr int kLines = 100000;
  std::string text;
  for (int i = 0; i < kLines; ++i) {
    text += "Extra" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  }
  text += "QIROmfcc:Extra7=mfcc only\nEXTRA5=replaced\n";
  for (const char* group : {"QIROmfcc", "QIROcms", "QIROvad"}) {
    int id = 0;
    // Bit 1 is compared alone, since the prefixed line is skipped for two of the groups and makes
    // their result 33.
    EXPECT_EQ(parseFile(text, &id, group) & 1, 1) << group;
    EXPECT_EQ(valueOf(id, "Extra0"), "0");
    EXPECT_EQ(valueOf(id, "extra5"), "replaced");
    EXPECT_EQ(valueOf(id, "Extra7"), std::string(group) == "QIROmfcc" ? "mfcc only" : "7");
    EXPECT_EQ(valueOf(id, "EXTRA99999"), "99999");
    EXPECT_EQ(valueOf(id, "Extra100000"), kMissing);
  }
}

// Every option and group name that the engine's modules read must pass the name check.
TEST(KnownNamesTest, HoldTheEngineModulesNames) {
  const char* programs[] = {"QIROmmse", "QIROmfcc", "QIROcms", "QIROvad", "QIROofe"};
  for (const char* program : programs) EXPECT_TRUE(OptionsParse::checkProgramName(program));
  const char* options[] = {
      // QIROmmse
      "FilterBankOrder", "FrameLength", "FrameShift", "SamplingFrequency", "CutoffHighFrequency",
      "CutoffLowFrequency", "Preemphasis", "CleanSpeechGMM", "InitialNoiseLength",
      "NoiseTracking", "NoiseUpdateInterval",
      // QIROmfcc
      "ZeroPadLength", "CepstrumOrder", "DeltaCepstrumWindow", "Parameter",
      // QIROcms
      "CMSType", "AttRate", "InitMean", "Delay", "AverageFrames",
      // QIROvad
      "Vad", "InputParameter", "OutputParameter", "PowParameter", "InitialPowerLength",
      "PowerThreshold", "GMMParameter", "NoisyGMM", "NoiseGMM", "PosteriorThreshold",
      "ConsecutiveLength", "MaximumGapLength", "MinimumUtteranceLength", "PrerollLength",
      "AfterrollLength", "SendSpeechOnly", "Tof_eq_StartMark", "PowerNoiseSequentialEstimation",
      "PowerNoiseBufferLength", "PowerNoiseStatistic",
      // QIROofe
      "BlockSize", "dim", "Command", "Timeout", "Timeout_cmd", "_debug",
      // fixed options
      "config", "optionsList", "help", "Version"};
  for (const char* option : options) EXPECT_TRUE(OptionsParse::checkOptionName(option)) << option;
  // One letter too many and one too few: these names must match in full, unlike the prefix of a
  // settings line, which may run on after the group name.
  EXPECT_FALSE(OptionsParse::checkOptionName("FrameShiftt"));
  EXPECT_FALSE(OptionsParse::checkProgramName("QIROmms"));
}

}  // namespace
