/*
 * Runs the option reader against real temporary files and hand-built argument vectors, then
 * compares return codes, set ids, stored values and the exact text on the standard streams.
 * Settings text goes to a file whose path is passed as -config, the read merges it with defaults
 * and arguments, and the getters look the result up by set id. One option object serves all the
 * fixture's reads within a test, so later reads see the sets left by earlier ones. Output must be
 * captured before the call that writes it and fetched before the next capture starts.
 */
#include "QIROoptions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// The day is padded with a blank, so the seventh appears as " 7"; hence the blank in the third
// group. The newline belongs to the stamp, so text appended to this pattern starts on the next
// line.
const char kTimePattern[] =
    "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n";

// GoogleTest builds a new fixture for every test, so option sets and temporary paths do not carry
// over from one test to another.
class QIROoptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file exists from here on but is empty until writeSettings fills it.
    path_ = temporaryPath();
    configArg_ = "-config=" + path_;
  }
  void TearDown() override {
    for (const std::string& path : created_) std::remove(path.c_str());
  }

  // Creates the file as well as the name, and records it so that TearDown removes it.
  std::string temporaryPath() {
    // mkstemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/qirooptions_XXXXXX";
    int fd = ::mkstemp(pattern);
    // The ASSERT macros return without a value and would not compile in a function that returns a
    // string.
    EXPECT_GE(fd, 0);
    ::close(fd);
    created_.push_back(pattern);
    return pattern;
  }

  // Opening with "w" truncates, so a second call in the same test replaces the earlier settings. A
  // failed ASSERT leaves only this helper; the calling test goes on.
  void writeSettings(const std::string& text) {
    FILE* file = std::fopen(path_.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(text.c_str(), file);
    std::fclose(file);
  }

  // ReadMain the way the engine's modules call it.
  int readModule(const char* group, const char* defaults, int flags, int* id,
                 std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"dummy", configArg_};
    args.insert(args.end(), extra.begin(), extra.end());
    return readArgs(args, group, defaults, flags, id);
  }

  // Takes the arguments by value because the reader receives non-const pointers: they point into
  // this copy, which lives until the call returns, and the caller's strings stay unchanged.
  int readArgs(std::vector<std::string> args, const char* group, const char* defaults, int flags,
               int* id, bool checkNames = false) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    // Ends the vector as main's argv ends. The null is not counted: {"dummy", "-config"} gives
    // three entries and an argc of 2.
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    return checkNames
               ? options_.ReadMainWithOptionNameCheck(argc, argv.data(), id, group, defaults, flags)
               : options_.ReadMain(argc, argv.data(), id, group, defaults, flags);
  }

  // Folds three outcomes into one string for comparison: an unknown name gives "<missing>", a
  // known name without a value "<bare>", and otherwise the value itself.
  std::string valueOf(int id, const char* name) {
    char* raw = nullptr;
    if (!options_.GetOptValue(id, name, &raw)) return "<missing>";
    // The string handed out belongs to the caller. The wrapper frees it after the return value has
    // been copied from it.
    QIROutil_string value(raw);
    return value != nullptr ? value.get() : "<bare>";
  }

  QIROoptions options_;
  std::string path_;
  std::string configArg_;
  std::vector<std::string> created_;
};

TEST_F(QIROoptionsTest, ModuleReadGivesArgumentsOverFileOverDefaults) {
  // Covers the three kinds of line: one prefixed with this group, one without a prefix, and one
  // for another group. FrameShift goes from 10.0 to 20.0 and FrameLength from 20.0 to 25.0,
  // Preemphasis takes 0.5 from the argument, and Vad does not enter this set.
  writeSettings("QIROmmse:FrameShift=20.0\nFrameLength=25.0\nQIROvad:Vad=on\n");
  int id = 0;
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(readModule("QIROmmse", "FrameLength=20.0\nFrameShift=10.0\nPreemphasis=0.98\n", 24, &id,
                       {"-Preemphasis=0.5"}),
            17);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(GetCapturedStdout(), "");
  // The id goes in as 0 to ask for a new set, so a set's own id has to differ from 0.
  ASSERT_NE(id, 0);
  EXPECT_EQ(valueOf(id, "FrameShift"), "20.0");
  EXPECT_EQ(valueOf(id, "FrameLength"), "25.0");
  EXPECT_EQ(valueOf(id, "Preemphasis"), "0.5");
  EXPECT_EQ(valueOf(id, "Vad"), "<missing>");

  // A second module on the same object gets a set of its own.
  int vad = 0;
  EXPECT_EQ(readModule("QIROvad", "Vad=off\n", 24, &vad), 17);
  EXPECT_NE(vad, id);
  EXPECT_EQ(valueOf(vad, "Vad"), "on");
  EXPECT_EQ(valueOf(vad, "FrameShift"), "<missing>");

  // Reading again into an existing set keeps its id.
  int again = id;
  EXPECT_EQ(readModule("QIROmmse", "FrameShift=10.0\n", 24, &again), 17);
  EXPECT_EQ(again, id);
}

TEST_F(QIROoptionsTest, FixedOptionFailures) {
  int id = 0;
  CaptureStderr();
  // -config without "=" is an error in itself; the defaults do not make up for it.
  EXPECT_EQ(readArgs({"dummy", "-config"}, "QIROmmse", "a=1\n", 24, &id), 0);
  EXPECT_EQ(GetCapturedStderr(), "Configuration file is not specified.\n");
  EXPECT_EQ(id, 0);

  CaptureStderr();
  EXPECT_EQ(readArgs({"dummy", "-config=/nonexistent/settings.cfg"}, "QIROmmse", "a=1\n", 24, &id),
            0);
  EXPECT_EQ(GetCapturedStderr(),
            "QIROoptions::ReadMain(): can not open the OptionsConfigFile : "
            "/nonexistent/settings.cfg\n");

  CaptureStderr();
  // A lone "=" is what the shell passes on when someone types blanks around the sign.
  EXPECT_EQ(readArgs({"dummy", "=", "x"}, "QIROmmse", nullptr, 24, &id), 0);
  EXPECT_EQ(GetCapturedStderr(),
            "argParse() : format error. SPACES around the '='\n"
            "QIROoptions::ReadMain(): fixOptParse():\n");

  // A group prefix with no option name after it is a format error. The parser reports the
  // offending line first, then ReadMain adds its own line.
  writeSettings("QIROmmse:\n");
  CaptureStderr();
  EXPECT_EQ(readModule("QIROmmse", nullptr, 24, &id), 0);
  EXPECT_EQ(GetCapturedStderr(),
            "OptionsParse::optionSetDB() : option format error. : QIROmmse:\n"
            "QIROoptions::ReadMain(): QIROoptions::Parse():\n");
}

TEST_F(QIROoptionsTest, HelpAndVersionReturnAtOnce) {
  // The command appears as "prog" although the first case passes "/usr/bin/prog": the directory is
  // dropped.
  const std::string usage =
      "Usage :: prog : [COMMAND == prog]\n"
      "Options can be specified using a configuration file or on the command line. \n"
      "To specify options using a configuration file, do the following : \n"
      "COMMAND -OptionsList=path/filename \n"
      "    There are NO SPACES around the =. \n"
      "    This will write a list of all options into the path/filename. \n"
      "Edit the path/filename to set the options as you like, and then run COMMAND as: \n"
      "COMMAND -config=path/filename \n"
      "COMMAND -help \n"
      "    Prints out a brief description of the usage, on stderr. \n"
      "COMMAND -version \n"
      "    Prints out a number of the version, on stderr. \n"
      "COMMAND -config=cfile -OptionsList=oFile "
      "[-[optionGroupName:]option[=value[,value2,value3...]]]... ... \n"
      "    If OptionsList is not the only argument on the command line, \n"
      "    it will print the options' values on path/outputFile as they \n"
      "    are used at runtime, and will not exit. \n"
      "\n";
  // Two cases add an argument that would make a normal read fail, a bare -config and a file that
  // does not exist. They still give 3 and 5 without a message, so help and version are answered
  // before the configuration is opened. The two help cases differ in flags: 2 prints the usage, 24
  // stays silent, and the code is 3 for both.
  struct Case {
    std::vector<std::string> args;
    int flags;
    int expected;
    std::string messages;
  } cases[] = {
      {{"/usr/bin/prog", "-help"}, 2, 3, usage},
      {{"/usr/bin/prog", "-HELP", "-config"}, 24, 3, ""},
      {{"prog", "-version"}, 2, 5, ""},
      {{"prog", "-Version", "-config=/nonexistent"}, 6, 5, ""},
  };
  for (Case& c : cases) {
    int id = 0;
    CaptureStderr();
    EXPECT_EQ(readArgs(c.args, "QIROmmse", "a=1\n", c.flags, &id), c.expected) << c.args[1];
    EXPECT_EQ(GetCapturedStderr(), c.messages) << c.args[1];
  }
}

TEST_F(QIROoptionsTest, OptionListGoesToTheNamedTarget) {
  writeSettings("QIROmmse:FrameShift=20.0\nflag\n");
  int id = 0;
  CaptureStdout();
  EXPECT_EQ(readModule("QIROmmse", "FrameLength=20.0\nFrameShift=10.0\n", 24, &id,
                       {"-OptionsList=stdout"}),
            25);
  std::string listed = GetCapturedStdout();
  // The order is newest first, and the bare flag gains the group prefix without an "=". FrameShift
  // shows the file's 20.0, not the default 10.0. The config and OptionsList arguments are not
  // listed.
  EXPECT_TRUE(
      std::regex_match(listed, std::regex(std::string("\n#QIROmmse config : ") + kTimePattern +
                                          "\tQIROmmse:flag\n"
                                          "\tQIROmmse:FrameShift=20.0\n"
                                          "\tQIROmmse:FrameLength=20.0\n")))
      << listed;
  EXPECT_EQ(options_.CheckReadAlready(id, "FrameLength"), 1);  // listing reads

  // Without the list bits in the mask nothing is written; a file target is appended to.
  int quiet = 0;
  CaptureStdout();
  // The result is 25 here too, so that code tells that a list was asked for, not that one was
  // written.
  EXPECT_EQ(readModule("QIROmmse", "a=1\n", 0, &quiet, {"-OptionsList"}), 25);
  EXPECT_EQ(GetCapturedStdout(), "");

  const std::string listPath = temporaryPath();
  int toFile = 0;
  // The first round creates the set and the second reads into it again through the same id. The
  // lower-case argument shows that the name is matched without regard to case.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(readModule(nullptr, nullptr, 8, &toFile, {"-optionslist=" + listPath}), 25);
  }
  FILE* file = std::fopen(listPath.c_str(), "r");
  ASSERT_NE(file, nullptr);
  std::string text;
  // fgetc returns an int so that EOF stays distinct from every byte value; it is narrowed only
  // after the test.
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text += static_cast<char>(c);
  std::fclose(file);
  // Without a group the prefixed line is not this set's, and the header shows a blank.
  const std::string once = std::string("\n#  config : ") + kTimePattern + "\tflag\n";
  // regex_match has to cover the whole text, so exactly two listings must be there: a truncating
  // open would leave one.
  EXPECT_TRUE(std::regex_match(text, std::regex(once + once))) << text;

  CaptureStderr();
  // A list file that cannot be opened fails the whole read, even though the set in toFile already
  // exists.
  EXPECT_EQ(readModule(nullptr, nullptr, 16, &toFile, {"-OptionsList=/nonexistent/list"}), 0);
  EXPECT_EQ(GetCapturedStderr(),
            "QIROoptions::ReadMain(): can not open the OptionsListFile : /nonexistent/list\n");
}

TEST_F(QIROoptionsTest, DefaultWarningListsOptionsLeftAtTheirDefault) {
  // The file sets CepstrumOrder to 12, the same as its default, and the option is still left out
  // of the warning. What counts is whether something set it, not whether the value changed.
  writeSettings("QIROcms:CepstrumOrder=12\n");
  int id = 0;
  CaptureStderr();
  EXPECT_EQ(readArgs({"/opt/bin/engine", configArg_}, "QIROcms",
                     "CepstrumOrder=12\nCMSType=2pass\nAttRate=0.9\n", 4, &id),
            17);
  std::string warning = GetCapturedStderr();
  // The program is shown as "engine", without its directory, and the question mark is escaped
  // because it is an operator in the pattern.
  EXPECT_TRUE(std::regex_match(
      warning, std::regex(std::string("\n\nwarning! use default options\\? : engine : QIROcms : ") +
                          kTimePattern +
                          "\tQIROcms:AttRate\n"
                          "\tQIROcms:CMSType\n"
                          "<--- warning! default options : QIROcms : END ---:\n\n")))
      << warning;

  // The only default is overridden by the file, so nothing is left to warn about.
  writeSettings("a=1\n");
  int none = 0;
  CaptureStderr();
  EXPECT_EQ(readModule("QIROcms", "a=0\n", 4, &none), 17);
  int empty = 0;
  // With no group, defaults or -config there is nothing to list either. The result is 1, where the
  // successful reads with a settings file give 17.
  EXPECT_EQ(readArgs({"prog"}, nullptr, nullptr, 4, &empty), 1);
  EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_F(QIROoptionsTest, TypedGetters) {
  writeSettings(
      "hex=0x10\noct=010\nneg=-7\nbad=12abc\nhuge=99999999999\nreal=2.5e1\nbadreal=2.5x\n"
      "bare\nyes=TRUE\nno=off\nmaybe=perhaps\nflipOff\nflipOn\nflipNone\nflipOdd\n"
      "kind=pow+cep\nwords=pow cep  dpow\n");
  int id = 0;
  // Only three of the flip options get a default. They stand bare in the file, so the boolean
  // getter has to work from the default: off becomes 1 and on becomes 0. flipNone has no default
  // and gives 0, and a default that is not a boolean word makes the call fail.
  ASSERT_EQ(readModule("QIROmfcc", "flipOff=off\nflipOn=on\nflipOdd=sometimes\n", 24, &id), 17);

  // The value starts at -1 to show whether the getter wrote to it. A failed conversion still
  // stores what was parsed, 12 for "12abc" and INT_MAX for a number too large, while bare and
  // absent options leave -1. The prefix picks the base: 0x10 is 16 and 010 is 8. An absent option
  // fails without a message.
  struct IntCase {
    const char* name;
    int result;
    int value;
    std::string message;
  } intCases[] = {
      {"hex", 1, 16, ""},
      {"oct", 1, 8, ""},
      {"neg", 1, -7, ""},
      {"bad", 0, 12,
       "QIROoptions::optGetInt() : You asked me to get an int but this is not an int.  "
       "optionValueBox = 12abc\n"},
      {"huge", 0, INT_MAX,
       "QIROoptions::optGetInt() : You asked me to get an int but this is not an int.  "
       "optionValueBox = 99999999999\n"},
      {"bare", 0, -1,
       "QIROoptions::optGetInt() : I know about this option but I can not get its value.  "
       "optionName = bare\n"},
      {"absent", 0, -1, ""},
  };
  for (const IntCase& c : intCases) {
    int value = -1;
    CaptureStderr();
    EXPECT_EQ(options_.optGetInt(id, c.name, &value), c.result) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
    EXPECT_EQ(GetCapturedStderr(), c.message) << c.name;
  }

  double real = 0;
  EXPECT_EQ(options_.optGetDouble(id, "real", &real), 1);
  EXPECT_DOUBLE_EQ(real, 25.0);
  CaptureStderr();
  // The failed conversion of "2.5x" overwrites real with the leading 2.5, and the bare option
  // after it leaves that alone, which the check on 2.5 below confirms.
  EXPECT_EQ(options_.optGetDouble(id, "badreal", &real), 0);
  EXPECT_EQ(options_.optGetDouble(id, "bare", &real), 0);
  EXPECT_EQ(GetCapturedStderr(),
            "QIROoptions::optGetDouble() : You asked me to get an double but this is not an "
            "double.  optionValueBox = 2.5x\n"
            "QIROoptions::optGetDouble() : I know about this option but I can not get its "
            "value.  optionName = bare\n");
  EXPECT_DOUBLE_EQ(real, 2.5);

  // An unrecognised word fails but still stores 0, whereas an absent option leaves the -1 in
  // place. Callers that keep a preset value must therefore look at the result.
  struct BoolCase {
    const char* name;
    int result;
    int value;
  } boolCases[] = {
      {"yes", 1, 1},    {"no", 1, 0},       {"maybe", 0, 0},   {"flipOff", 1, 1},
      {"flipOn", 1, 0}, {"flipNone", 1, 0}, {"flipOdd", 0, 0}, {"absent", 0, -1},
  };
  for (const BoolCase& c : boolCases) {
    int value = -1;
    EXPECT_EQ(options_.optGetBool(id, c.name, &value), c.result) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }

  // Both the value and the words are split at the separators, a null separator string meaning a
  // blank. Every word asked for must be present, in any order and case: "CEP+pow" is found in
  // "pow+cep", but "pow+dcep" is not, because dcep is missing. Words match whole, so cep does not
  // satisfy dcep.
  struct MemberCase {
    const char* name;
    const char* words;
    const char* separators;
    int expected;
  } memberCases[] = {
      {"kind", "pow", nullptr, 0},  // the whole value is one word for the blank separator
      {"kind", "pow", "+", 1},           {"kind", "CEP+pow", "+", 1},
      {"kind", "pow+dcep", "+", 0},      {"kind", "+ +", "+ ", 0},  // no word at all
      {"words", "dpow pow", nullptr, 1}, {"words", "dcep", nullptr, 0},
      {"absent", "pow", nullptr, 0},
  };
  for (const MemberCase& c : memberCases) {
    EXPECT_EQ(options_.optIsMember(id, c.name, c.words, c.separators), c.expected)
        << c.name << " / " << c.words;
  }
  CaptureStderr();
  EXPECT_EQ(options_.optIsMember(id, "bare", "x", nullptr), 0);
  EXPECT_EQ(GetCapturedStderr(),
            "QIROoptions::optIsMember() : I know about this option but I can not get its value.  "
            "optionName = bare\n");
}

TEST_F(QIROoptionsTest, LocalStrtokCutsTokensInPlace) {
  char text[] = "++pow+cep++";
  char* rest = nullptr;
  // Leading separators are skipped, then the one after the token is overwritten with a NUL and
  // rest points just past it. The text must therefore be writable.
  EXPECT_STREQ(QIROoptions::local_strtok(text, "+", &rest), "pow");
  ASSERT_NE(rest, nullptr);
  EXPECT_STREQ(QIROoptions::local_strtok(rest, "+", &rest), "cep");
  // One of the two trailing separators was used up to end "cep"; the other remains.
  EXPECT_STREQ(rest, "+");
  // Only separators are left, so there is no token and the result is null rather than an empty
  // string.
  EXPECT_EQ(QIROoptions::local_strtok(rest, "+", &rest), nullptr);

  char last[] = "dcep";
  EXPECT_STREQ(QIROoptions::local_strtok(last, "+", &rest), "dcep");
  // The token ran to the end of the text, so rest becomes null. A loop has to test it before
  // passing it on.
  EXPECT_EQ(rest, nullptr);
}

TEST_F(QIROoptionsTest, NameListIsNewestFirstAndOwnedByTheCaller) {
  writeSettings("b=2\nc=3\n");
  int id = 0;
  ASSERT_EQ(readModule(nullptr, "a=1\n", 24, &id), 17);
  char** names = nullptr;
  ASSERT_EQ(options_.OptsNameList(id, &names), 1);
  std::vector<std::string> got;
  // The names are copied out first because the next call frees the strings along with the array.
  for (char** name = names; *name != nullptr; ++name) got.push_back(*name);
  QIROutil_free2d(reinterpret_cast<void**>(names));
  // The -config argument is stored as an option too. It comes last in a newest-first list, so it
  // went in before the default a and the file's b and c.
  EXPECT_EQ(got, (std::vector<std::string>{"c", "b", "a", "config"}));

  CaptureStderr();
  // names still holds the freed table here; the failing call has to reset it to null.
  EXPECT_EQ(options_.OptsNameList(id + 10, &names), 0);
  // Ends the capture; the text itself is not compared.
  GetCapturedStderr();
  EXPECT_EQ(names, nullptr);
}

TEST_F(QIROoptionsTest, NameCheckRunsOncePerObject) {
  writeSettings("QIROmmse:FrameShift=10.0\nQIROmmse:FrameShfit=10.0\n");
  // The message shows the file without its directory.
  const std::string file = path_.substr(path_.rfind('/') + 1);
  int id = 0;
  CaptureStderr();
  EXPECT_EQ(readArgs({"dummy", configArg_}, "QIROmmse", "FrameShift=10.0\n", 24, &id, true), 16);
  EXPECT_EQ(GetCapturedStderr(),
            "Option Wrong: Invalid option name specified as below;\n"
            "  Invalid option name: FrameShfit (" +
                file + ":2)\n\n");
  EXPECT_EQ(id, 0);  // the set id is handed out only on success

  int second = 0;
  CaptureStderr();
  // The same file now passes with the misspelling still in it, because this object has already
  // made its check.
  EXPECT_EQ(readArgs({"dummy", configArg_}, "QIROmmse", "FrameShift=10.0\n", 24, &second, true),
            17);
  EXPECT_EQ(GetCapturedStderr(), "");

  // The checking variant keeps the fixed bits on its failures.
  QIROoptions fresh;
  std::string noFile = "-config=/nonexistent/settings.cfg";
  char* argv[] = {const_cast<char*>("dummy"), noFile.data(), nullptr};
  int other = 0;
  CaptureStderr();
  // Plain ReadMain returns 0 for the same missing file, so callers of this variant cannot treat
  // every nonzero result as success.
  EXPECT_EQ(fresh.ReadMainWithOptionNameCheck(2, argv, &other, "QIROvad", "Vad=off\n", 24), 16);
  GetCapturedStderr();
}

// Needs no fixture: timeStamp is called without an object.
TEST(QIROoptionsTimeStampTest, HasTheCtimeLayout) {
  EXPECT_TRUE(std::regex_match(QIROoptions::timeStamp(), std::regex(kTimePattern)));
}

}  // namespace
