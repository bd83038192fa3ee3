/*
 * Exercises number conversion from table loading up to whole word strings. The fixture writes four
 * small tables and loads them into its filter; tests of failing or unusual tables build their own
 * filters, since a failed load keeps what was read before it. Detection and conversion are tested
 * as a pair because IsNumber leaves the pieces that ConvertNumber reads. The last test uses a
 * filter with no tables at all.
 */
#include "FilterKoNum.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FilterTestDir.h"

namespace {

// "ni" is the one number word of at most two bytes: converted only before a counter.
const char kNumberWords[] =
    "# value,word\n"
    "1,one\n"
    "2,two\n"
    "3,three\n"
    "4,four\n"
    "2,ni\n"
    " 9,one\n"
    "1,one,extra\n"
    "onlyone\n"
    ",5,,five,\n"
    "9,one\n";
// Unit words are entered among the number words too, which is how IsNumber can match "hundred"
// although the number table lacks it.
const char kUnitWords[] =
    "10,ten\n"
    "100,hundred\n"
    "1000,thousand\n"
    "10000,man\n";
// Only "pieces" gets in: "#floors" is a comment, and "floors,x" has two fields where this table
// takes lines of one.
const char kNextWords[] = "pieces\n#floors\nfloors,x\n";
const char kKeepWords[] = "twotwo\n";

class FilterKoNumTest : public ::testing::Test {
 protected:
  // The order must match the table numbers in LoadTable, as the position alone decides how a file
  // is read.
  std::vector<std::string> Tables() const {
    return {dir_.Write("number.csv", kNumberWords), dir_.Write("unit.csv", kUnitWords),
            dir_.Write("next.csv", kNextWords), dir_.Write("keep.csv", kKeepWords)};
  }
  // A failed ASSERT_EQ here leaves only Load; the calling test would run on.
  void Load() { ASSERT_EQ(filter_.Initialize("KoNum", Tables()), 1); }
  std::string Apply(std::string words) {
    filter_.ApplyFilter(words);
    return words;
  }

  FilterTestDir dir_;
  FilterKoNum filter_;
};

TEST(FilterKoNumSplitTest, DropsEmptyFields) {
  EXPECT_EQ(FilterKoNum::Split(",a,,b,"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(FilterKoNum::Split("1,one"), (std::vector<std::string>{"1", "one"}));
  EXPECT_TRUE(FilterKoNum::Split("").empty());
  EXPECT_TRUE(FilterKoNum::Split(",,").empty());
}

TEST_F(FilterKoNumTest, InitializeNeedsFourReadableTables) {
  std::vector<std::string> tables = Tables();
  // Three paths fail the count check before a file is opened.
  tables.pop_back();
  EXPECT_EQ(filter_.Initialize("KoNum", tables), 0);

  FilterKoNum missing_second;
  tables = Tables();
  tables[1] = dir_.Path("absent.csv");
  EXPECT_EQ(missing_second.Initialize("KoNum", tables), 0);
  // The first table was loaded before the failure.
  EXPECT_TRUE(missing_second.IsNumber("one"));
  // The second file failed, so no unit word was entered.
  EXPECT_FALSE(missing_second.IsNumber("hundred"));

  FilterKoNum directory;
  tables = Tables();
  // A directory is not a regular file, so it is refused before being opened.
  tables[2] = dir_.path();
  EXPECT_EQ(directory.Initialize("KoNum", tables), 0);

  // A device is no table: /dev/zero would be read for ever.
  FilterKoNum device;
  tables = Tables();
  tables[3] = "/dev/zero";
  EXPECT_EQ(device.Initialize("KoNum", tables), 0);
}

TEST_F(FilterKoNumTest, RejectsTablesThatWouldGiveWrongValues) {
  // The limits are tested on both sides: "1," plus 998 letters makes 1000 characters and is
  // refused, while 997 letters make exactly 999 and load. The long comment passes because lines
  // starting with '#' are skipped before their length is checked.
  const struct {
    const char* what;
    std::string number_table;
    int expected;
  } kCases[] = {
      {"value not a number", "x1,one\n", 0},
      {"value beyond 18 digits", "1234567890123456789,one\n", 0},
      {"content line beyond 999 characters", "1," + std::string(998, 'a') + "\n", 0},
      {"content line of 999 characters", "1," + std::string(997, 'a') + "\n", 1},
      {"long comment line", "#" + std::string(5000, 'a') + "\n1,one\n", 1},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> tables = Tables();
    tables[0] = dir_.Write("case.csv", c.number_table);
    FilterKoNum filter;
    EXPECT_EQ(filter.Initialize("KoNum", tables), c.expected) << c.what;
  }
}

TEST_F(FilterKoNumTest, TableLines) {
  Load();
  // Other field counts, comments and blank-led lines are skipped; the first value of a word wins.
  filter_.IsNumber("one");
  EXPECT_EQ(filter_.ConvertNumber(), "1");
  // The line ",5,,five," splits into just "5" and "five", so it counts as a two-field entry.
  filter_.IsNumber("five");
  EXPECT_EQ(filter_.ConvertNumber(), "5");
  EXPECT_FALSE(filter_.IsNumber("onlyone"));
  EXPECT_TRUE(filter_.IsNextWordCheck("pieces"));
  EXPECT_FALSE(filter_.IsNextWordCheck("#floors"));
  EXPECT_FALSE(filter_.IsNextWordCheck("floors"));
  EXPECT_TRUE(filter_.IsUnconvert("twotwo"));
  EXPECT_FALSE(filter_.IsUnconvert("two"));
}

TEST_F(FilterKoNumTest, NumberDetectionAndConversion) {
  Load();
  // Pieces are evaluated from the right. For "threehundredfourten" (3, 100, 4, 10), 10 becomes the
  // multiplier and 4 adds 40, then 100 replaces it and 3 adds 300, giving 340. Adjacent units
  // multiply: "hundredman" is 100 * 10000. Five "man" would need a multiplier of 10^20, past the
  // 64-bit range, so the result is empty.
  const struct {
    const char* word;
    bool number;
    const char* value;
  } kCases[] = {
      {"three", true, "3"},
      {"hundred", true, "100"},
      {"onehundred", true, "100"},
      {"threehundredfourten", true, "340"},
      {"twotenthree", true, "23"},
      {"twothousandthreehundredfourtenone", true, "2341"},
      {"twoman", true, "20000"},
      {"hundredman", true, "1000000"},
      // A leading unit counts once.
      {"hundredtwo", true, "102"},
      {"tenthree", true, "13"},
      // Digits without a unit between them keep only the first.
      {"onetwo", true, "1"},
      // Beyond 64 bits: no value.
      {"twomanmanmanmanman", true, ""},
      {"oneX", false, nullptr},
      {"Xone", false, nullptr},
      {"", false, nullptr},
      {"on", false, nullptr},
  };
  for (const auto& c : kCases) {
    ASSERT_EQ(filter_.IsNumber(c.word), c.number) << c.word;
    // The value is read only after a full match: "oneX" fails with the piece for "one" already
    // stored.
    if (c.number) {
      EXPECT_EQ(filter_.ConvertNumber(), c.value) << c.word;
    }
  }
}

TEST_F(FilterKoNumTest, ApplyFilter) {
  Load();
  // "ni" has two bytes, so it converts before "pieces" but not before "apples". Two blanks in a
  // row enclose an empty piece, which is no number and is written back, so the spacing survives. A
  // number too large to convert keeps its original text.
  const struct {
    const char* in;
    const char* out;
  } kCases[] = {
      {"threehundred pieces x", "300 pieces x"},
      {"x threehundredfourten", "x threehundredfourten"},  // the last piece stays
      {"onehundred", "onehundred"},
      {"", ""},
      {"ni pieces x", "2 pieces x"},
      {"ni apples x", "ni apples x"},
      {"ni ni", "ni ni"},
      {"twotwo pieces x", "twotwo pieces x"},
      {"one  two .", "1  2 ."},
      {" one x", " 1 x"},
      {"twomanmanmanmanman x", "twomanmanmanmanman x"},
      {"%s%n one x", "%s%n 1 x"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Apply(c.in), c.out) << "in: " << c.in;
}

TEST(FilterKoNumUnloadedTest, ChangesNothing) {
  FilterKoNum filter;
  std::string words = "one hundred x";
  filter.ApplyFilter(words);
  EXPECT_EQ(words, "one hundred x");
  EXPECT_FALSE(filter.IsNumber("one"));
  // With no pieces the result is an empty string, not "0", which ApplyFilter takes as a sign to
  // keep the word.
  EXPECT_EQ(filter.ConvertNumber(), "");
}

}  // namespace
