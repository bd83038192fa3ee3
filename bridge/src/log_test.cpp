/*
 * Tests the line format, the threshold and the null stream by pointing the log at a temporary file
 * and reading it back. Because stream and level are shared by the whole program, the fixture saves
 * both before each test and restores them afterwards. A counting function used as a log argument
 * shows whether the macro evaluated what follows it.
 */
#include "log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

namespace {

// Redirects the log into a temporary file for the duration of a test.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_stream_ = Output2FILE::Stream();
    saved_level_ = FILELog::ReportingLevel();
    capture_ = tmpfile();
    ASSERT_NE(capture_, nullptr);
    Output2FILE::Stream() = capture_;
  }
  void TearDown() override {
    // Restored before the file is closed, so the log never refers to a closed stream.
    Output2FILE::Stream() = saved_stream_;
    FILELog::ReportingLevel() = saved_level_;
    fclose(capture_);
  }
  std::string captured() {
    std::string text;
    // Starts over on each call, so a test can read the text once to check it and again to print
    // it.
    rewind(capture_);
    int c;
    while ((c = fgetc(capture_)) != EOF) text.push_back(static_cast<char>(c));
    return text;
  }

  FILE* saved_stream_ = nullptr;
  TLogLevel saved_level_ = logDEBUG4;
  FILE* capture_ = nullptr;
};

int evaluations = 0;
int countEvaluation() { return ++evaluations; }

// Uses no fixture, since SetUp would already have replaced the stream.
TEST(LogDefaults, StartsOnStandardErrorAtMostVerboseLevel) {
  EXPECT_EQ(Output2FILE::Stream(), stderr);
  EXPECT_EQ(FILELog::ReportingLevel(), logDEBUG4);
}

TEST_F(LogTest, LineHasTimeLevelAndDebugIndentation) {
  const struct {
    TLogLevel level;
    const char* prefix;
  } cases[] = {
      {logERROR, "ERROR: "},         {logWARNING, "WARNING: "},       {logINFO, "INFO: "},
      {logDEBUG, "DEBUG: "},         {logDEBUG1, "DEBUG1: \t"},       {logDEBUG2, "DEBUG2: \t\t"},
      {logDEBUG3, "DEBUG3: \t\t\t"}, {logDEBUG4, "DEBUG4: \t\t\t\t"},
  };
  FILELog::ReportingLevel() = logDEBUG4;
  std::string expected_pattern;
  // The file holds all eight lines, so one pattern is built up to match them together.
  for (const auto& c : cases) {
    FILE_LOG(c.level) << "value " << 42;
    expected_pattern += std::string("- \\d\\d:\\d\\d:\\d\\d\\.\\d{3} ") + c.prefix + "value 42\n";
  }
  EXPECT_TRUE(std::regex_match(captured(), std::regex(expected_pattern))) << captured();
}

TEST_F(LogTest, LevelsAboveReportingLevelAreNeitherBuiltNorWritten) {
  FILELog::ReportingLevel() = logINFO;
  evaluations = 0;
  FILE_LOG(logDEBUG) << countEvaluation();
  FILE_LOG(logDEBUG4) << countEvaluation();
  EXPECT_EQ(evaluations, 0);
  EXPECT_EQ(captured(), "");

  // The counter goes from 0 to 1 and 2, and the written lines carry these numbers.
  FILE_LOG(logINFO) << countEvaluation();
  FILE_LOG(logERROR) << countEvaluation();
  EXPECT_EQ(evaluations, 2);
  EXPECT_TRUE(std::regex_match(captured(), std::regex("- \\S+ INFO: 1\n- \\S+ ERROR: 2\n")))
      << captured();
}

TEST_F(LogTest, NullStreamSilencesEverything) {
  Output2FILE::Stream() = nullptr;
  evaluations = 0;
  FILE_LOG(logERROR) << countEvaluation();
  EXPECT_EQ(evaluations, 0);
  Output2FILE::Output("direct\n");  // must not touch a null stream
  // Put back so that TearDown and the check find the file; it must still be empty.
  Output2FILE::Stream() = capture_;
  EXPECT_EQ(captured(), "");
}

TEST(LogLevelNames, MatchTheLevelTable) {
  // Indexed by the level's number, so the order must follow the enum.
  const char* names[] = {"ERROR",  "WARNING", "INFO",   "DEBUG",
                         "DEBUG1", "DEBUG2",  "DEBUG3", "DEBUG4"};
  for (int level = logERROR; level <= logDEBUG4; ++level) {
    EXPECT_EQ(FILELog::ToString(static_cast<TLogLevel>(level)), names[level]);
  }
}

}  // namespace
