/*
 * Runs the KavrelFilter program as a child process through the shell and checks its exit status,
 * standard output and standard error. A test writes its settings and tables into a FilterTestDir,
 * starts the program and compares complete outputs, so a change of a single byte in a block or
 * message fails it. The cases cover the three output modes, the shipped settings used from two
 * working directories, and the ways the program can fail. The binary and source directories come
 * from macros that the build must define.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FilterTestDir.h"

namespace {

struct RunResult {
  int status;
  std::string out, err;
};

// Wraps text in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again, so it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs KavrelFilter with `args` in `work_dir`, giving it `input` on standard input.
RunResult RunFilter(const FilterTestDir& dir, const std::vector<std::string>& args,
                    const std::string& input, const std::string& work_dir) {
  std::string command = "cd " + Quote(work_dir) + " && exec " +
                        Quote(std::string(KAVREL_BINARY_DIR) + "/engine/filter/KavrelFilter");
  for (const std::string& arg : args) command += " " + Quote(arg);
  // Input and captured output use fixed names in `dir`, so a second run with the same `dir`
  // overwrites the first; the result therefore holds copies of the contents.
  command += " <" + Quote(dir.Write("stdin", input)) + " >" + Quote(dir.Path("stdout")) + " 2>" +
             Quote(dir.Path("stderr"));
  const int status = std::system(command.c_str());
  // A child that did not exit normally, for instance one ended by a signal, gives -1, which no
  // exit status can equal.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(dir.Path("stdout")),
          ReadFile(dir.Path("stderr"))};
}

TEST(KavrelFilterTest, FormatsLinesInEachMode) {
  FilterTestDir dir;
  // Empty UTT_START and UTT_END values keep those marks out of the text, and the blank after
  // WORD_CONNECTOR= separates the words. The tables supply 3 and 100, from which "threehundred"
  // becomes 300.
  const std::string settings = dir.Write(
      "filter.conf",
      "[setting]\nCAPITALIZE=ON\nPERIOD=.\nQUESTION_MARK=?\nWORD_CONNECTOR= \n"
      "UTT_START=\nUTT_END=\nINNER_NAME=KoNum;" +
          dir.Write("n.csv", "3,three\n") + ";" + dir.Write("u.csv", "100,hundred\n") + ";" +
          dir.Write("x.csv", "") + ";" + dir.Write("k.csv", "") + "\n[question_word-1]\nhow\n");
  const std::string input = "<s> how are you </s>\n<sil>\n<s> we are threehundred rock_fans </s>\n";

  RunResult run = RunFilter(dir, {"Text", settings}, input, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "How are you?\n\nWe are 300 rock fans.\n");
  EXPECT_EQ(run.err, "");

  run = RunFilter(dir, {"Plimsa", settings}, input, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, input);

  // Without settings the built-in marks and the "/" connector apply. The empty second line has no
  // words, yet it still takes number 2.
  run = RunFilter(dir, {"Nbest"}, "hi\n\n", dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "UTTERANCE=1\namname=1\nutime=1.000000\nabstime=0.000000\ncputime=1.000000\n"
            "cputime(rescore)=0.000000\nNBEST=1\nORDER=1 WORDS=UTT-START/hi/UTT-END "
            "wordids=|||UTT-START||||/hi/|||UTT-END|||| times=0.000000/0.000000/0.000000\n"
            "UTTERANCE=ERROR-UTTERANCE-2\n");
}

TEST(KavrelFilterTest, RunsWithTheShippedSettings) {
  FilterTestDir dir;
  const RunResult run =
      RunFilter(dir, {"Text", "data/filter/filter.conf"},
                "<s> what time is it </s>\n<s> 삼백사십 개 <noise> 있어요 </s>\n<s> 이 사람 </s>\n",
                KAVREL_SOURCE_DIR);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "What time is it?\n340 개 있어요.\n이 사람.\n");
}

// The shipped file names its tables relative to its own folder, so it works
// from any directory; its "&" rule works as its comment says.
TEST(KavrelFilterTest, ShippedSettingsWorkFromAnotherDirectory) {
  FilterTestDir dir;
  const RunResult run = RunFilter(
      dir, {"Text", std::string(KAVREL_SOURCE_DIR) + "/data/filter/filter.conf"},
      "<s> 삼백사십 개 있어요 </s>\n<s> a & b </s>\n<s> x-&-y </s>\n<s> & </s>\n<s> x&y </s>\n",
      dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  // The rule needs "&" to stand apart. Between blanks in "a & b" it is a token of its own but
  // neither first nor last, so it stays; in "x-&-y" its neighbours are hyphens, so it is replaced;
  // in "x&y" they are letters, so it stays. Alone between the marks it is replaced and then
  // capitalized.
  EXPECT_EQ(run.out, "340 개 있어요.\nA & b.\nX-and-y.\nAnd.\nX&y.\n");
  EXPECT_EQ(run.err, "");
}

TEST(KavrelFilterTest, MissingTableIsNamed) {
  FilterTestDir dir;
  const std::string settings = dir.Write(
      "filter.conf", "[setting]\nINNER_NAME=KoNum;" + dir.Write("n.csv", "3,three\n") +
                         ";units.csv;" + dir.Write("x.csv", "") + ";" + dir.Write("k.csv", "") +
                         "\n");
  // The program runs in the source directory, so the path in the message shows that a relative
  // table name is resolved against the settings file's folder.
  const RunResult run = RunFilter(dir, {"Text", settings}, "hi\n", KAVREL_SOURCE_DIR);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "There is an error with the specified contents of the filter settings file.\n"
            "The filter table file could not be opened: " +
                dir.path() + "/units.csv\n");
}

// An output that cannot take the text (a full disk) ends the filter with status 1 and says so.
TEST(KavrelFilterTest, AnUnwritableOutputIsReported) {
  FilterTestDir dir;
  // The command is built here because RunFilter sends standard output to a file. Writes to
  // /dev/full fail for lack of space, and with output this short the failure may show only at the
  // final flush.
  const std::string command =
      Quote(std::string(KAVREL_BINARY_DIR) + "/engine/filter/KavrelFilter") + " Text <" +
      Quote(dir.Write("stdin", "<s> what time is it </s>\n")) + " >/dev/full 2>" +
      Quote(dir.Path("stderr"));
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(ReadFile(dir.Path("stderr")), "KavrelFilter: the output could not be written.\n");
}

TEST(KavrelFilterTest, RejectsBadUseAndSettings) {
  FilterTestDir dir;
  const char kUsage[] = "usage: KavrelFilter Nbest|Text|Plimsa [filter-settings-file]\n";
  // No mode at all, a mode in the wrong letter case, and one argument too many.
  const std::vector<std::string> kBadArgs[] = {{}, {"text"}, {"Text", "a", "b"}};
  for (const auto& args : kBadArgs) {
    const RunResult run = RunFilter(dir, args, "hi\n", dir.path());
    EXPECT_EQ(run.status, 2) << args.size();
    EXPECT_EQ(run.err, kUsage);
    EXPECT_EQ(run.out, "");
  }
  // COLOR= is no known key of the [setting] section, so the whole file is rejected before any
  // input is formatted.
  const RunResult run =
      RunFilter(dir, {"Text", dir.Write("bad.conf", "[setting]\nCOLOR=red\n")}, "hi\n", dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "There is an error with the specified contents of the filter settings file.\n");
  EXPECT_EQ(run.out, "");
}

}  // namespace
