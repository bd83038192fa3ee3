/*
 * Checks how the filter turns a recognition result into an n-best block or plain text, and which
 * settings files it accepts. The fixture writes settings text to a file, initializes its filter
 * from it and passes result lines through; ParseOrder then cuts the block into fields that the
 * tests compare. The filter carries an utterance number from call to call, so the order of calls
 * matters wherever a whole block is compared. Tests that try several settings or modes build a new
 * filter for each case.
 */
#include "QIROFilter.h"

#include <gtest/gtest.h>

#include <string>

#include "FilterTestDir.h"

namespace {

// Compared with everything Initialize writes to standard error, so one extra or missing character
// fails. The number filter's table messages follow this line.
const char kContentsError[] =
    "There is an error with the specified contents of the filter settings file.\n";
const char kOpenError[] = "The file specified for filter settings could not be opened.\n";

// The three fields of the "ORDER=1" line of an n-best block; empty when there is none.
struct Order {
  // Declared in the order in which ParseOrder's braced return fills them. All three are strings,
  // so a swap would still compile.
  std::string words, ids, times;
};

// Searches for each label from the position of the one before, so every field ends where the next
// label starts. For "ORDER=1 WORDS=a wordids=b times=c\n" the positions are 0, 15, 25 and 33,
// which gives "a", "b" and "c".
Order ParseOrder(const std::string& block) {
  const std::size_t words = block.find("ORDER=1 WORDS=");
  const std::size_t ids = block.find(" wordids=", words);
  const std::size_t times = block.find(" times=", ids);
  const std::size_t end = block.find('\n', times);
  // Must come before the arithmetic below, which would wrap round on npos. A search that starts at
  // npos finds nothing, so one missing label also leaves the later ones missing.
  if (words == std::string::npos || ids == std::string::npos || times == std::string::npos ||
      end == std::string::npos) {
    return {};
  }
  // The offsets are label lengths: 14 for "ORDER=1 WORDS=", 9 for " wordids=" and 7 for " times=".
  const std::size_t words_begin = words + 14;
  return {block.substr(words_begin, ids - words_begin), block.substr(ids + 9, times - ids - 9),
          block.substr(times + 7, end - times - 7)};
}

// GoogleTest builds a new fixture for each test, so every test starts with an unused filter and
// its own utterance numbers.
class QIROFilterTest : public ::testing::Test {
 protected:
  // Initializes the filter in `mode` from a settings file holding `settings`.
  int Init(const std::string& settings, unsigned char mode = QIROFilter::kNbest) {
    // Returns the status of Initialize, 0 on success, for the caller to assert.
    return filter_.Initialize(mode, dir_.Write("filter.conf", settings));
  }
  // Calls NbestFormat directly instead of going through ApplyFilter. An error utterance has no
  // ORDER line, so it comes back as an empty string.
  std::string Words(const std::string& line) { return ParseOrder(filter_.NbestFormat(line)).words; }
  // Takes its own copy because ApplyFilter rewrites the string in place. The check is EXPECT_EQ
  // because the ASSERT macros cannot be used in a function that returns a value.
  std::string Apply(std::string result) {
    EXPECT_EQ(filter_.ApplyFilter(result), 0);
    return result;
  }

  FilterTestDir dir_;
  QIROFilter filter_;
};

TEST_F(QIROFilterTest, DefaultNbestBlock) {
  ASSERT_EQ(filter_.Initialize(QIROFilter::kNbest, ""), 0);
  // The two marks count as words: hello and world give four entries in WORDS, wordids and times
  // alike.
  EXPECT_EQ(Apply("<s> hello world </s>"),
            "UTTERANCE=1\n"
            "amname=1\n"
            "utime=1.000000\n"
            "abstime=0.000000\n"
            "cputime=1.000000\n"
            "cputime(rescore)=0.000000\n"
            "NBEST=1\n"
            "ORDER=1 WORDS=UTT-START/hello/world/UTT-END "
            "wordids=|||UTT-START||||/hello/world/|||UTT-END|||| "
            "times=0.000000/0.000000/0.000000/0.000000\n");
  EXPECT_EQ(Apply(""), "UTTERANCE=ERROR-UTTERANCE-2\n");
  // Errors use up a number too: after 1 and the error's 2, this result is 3. The 12 characters
  // include the line feed, so 30 would not pass for 3.
  EXPECT_EQ(Apply("<s> a </s>").substr(0, 12), "UTTERANCE=3\n");
}

TEST_F(QIROFilterTest, DefaultTokenHandling) {
  // <noise> is dropped because it is listed here; <sil> is dropped in the fourth case without
  // being listed.
  ASSERT_EQ(Init("[delete_wordid-1]\n<noise>\n"), 0);
  // Each row gives the three fields expected from one line. The times have one entry for each word
  // that is kept, marks included, and none for a dropped token.
  const struct {
    const char* line;
    const char* words;
    const char* ids;
    const char* times;
  } kCases[] = {
      // Missing marks are supplied.
      {"hello world", "UTT-START/hello/world/UTT-END",
       "|||UTT-START||||/hello/world/|||UTT-END||||", "0.000000/0.000000/0.000000/0.000000"},
      {"<s> hello", "UTT-START/hello/UTT-END", "|||UTT-START||||/hello/|||UTT-END||||",
       "0.000000/0.000000/0.000000"},
      {"hello </s>", "UTT-START/hello/UTT-END", "|||UTT-START||||/hello/|||UTT-END||||",
       "0.000000/0.000000/0.000000"},
      {"  <s>\thello  <sil> <noise> there </s> ", "UTT-START/hello/there/UTT-END",
       "|||UTT-START||||/hello/there/|||UTT-END||||", "0.000000/0.000000/0.000000/0.000000"},
      {"<s> a |||SENT-START-END|||| b </s>", "UTT-START/a/SENT-START-END/b/UTT-END",
       "|||UTT-START||||/a/|||SENT-START-END||||/b/|||UTT-END||||",
       "0.000000/0.000000/0.000000/0.000000/0.000000"},
      // The display word ends at the first "|"; the id is the whole token.
      {"<s> new_york|NEW_YORK </s>", "UTT-START/new_york/UTT-END",
       "|||UTT-START||||/new_york|NEW_YORK/|||UTT-END||||", "0.000000/0.000000/0.000000"},
      // Result text is data, never a format.
      {"<s> %s%n%x </s>", "UTT-START/%s%n%x/UTT-END", "|||UTT-START||||/%s%n%x/|||UTT-END||||",
       "0.000000/0.000000/0.000000"},
  };
  for (const auto& c : kCases) {
    const Order order = ParseOrder(filter_.NbestFormat(c.line));
    EXPECT_EQ(order.words, c.words) << c.line;
    EXPECT_EQ(order.ids, c.ids) << c.line;
    EXPECT_EQ(order.times, c.times) << c.line;
  }
}

// Blanks, silence and deleted ids leave no words, and such a result becomes a one-line error block
// with neither an ORDER line nor marks.
TEST_F(QIROFilterTest, ResultsWithoutWordsAreErrorUtterances) {
  ASSERT_EQ(Init("[delete_wordid-1]\n<noise>\n"), 0);
  const char* const kLines[] = {"", "   ", "<sil>", "<sil> <noise> <sil>"};
  // Follows the filter's own number. Init uses none up, so the four lines get 1 to 4.
  int count = 0;
  for (const char* line : kLines) {
    EXPECT_EQ(filter_.NbestFormat(line),
              "UTTERANCE=ERROR-UTTERANCE-" + std::to_string(++count) + "\n")
        << "line: '" << line << "'";
  }
}

// Text mode turns underscores into spaces and gives an empty string for silence alone, while
// kPlimsa returns the line untouched, blanks included.
TEST_F(QIROFilterTest, ModesOfApplyFilter) {
  const char kLine[] = "<s> rock_and_roll music </s>";
  const struct {
    unsigned char mode;
    const char* line;
    const char* result;
  } kCases[] = {
      {QIROFilter::kText, kLine, "UTT-START/rock and roll/music/UTT-END"},
      {QIROFilter::kText, "<sil>", ""},
      {QIROFilter::kPlimsa, kLine, kLine},
      {QIROFilter::kPlimsa, "  <sil>  ", "  <sil>  "},
  };
  // The mode is given to Initialize, so each case sets up a filter of its own.
  for (const auto& c : kCases) {
    QIROFilter filter;
    ASSERT_EQ(filter.Initialize(c.mode, ""), 0);
    std::string result = c.line;
    EXPECT_EQ(filter.ApplyFilter(result), 0);
    // Without the conversion to int the mode would be printed as a character, not as a number.
    EXPECT_EQ(result, c.result) << "mode " << int{c.mode} << ": " << c.line;
  }
}

// TextFormat needs no Init here. The expected text runs from WORDS= to " wordids=", or to the end
// of the block if that label is missing, with outer blanks removed and underscores turned into
// spaces: "  a_b c " gives "a b c".
TEST_F(QIROFilterTest, TextFormat) {
  const struct {
    const char* block;
    const char* text;
  } kCases[] = {
      {"UTTERANCE=1\nORDER=1 WORDS=  a_b c  wordids=x times=y\n", "a b c"},
      {"ORDER=1 WORDS=no ids", "no ids"},
      {"ORDER=1 WORDS=   wordids=x", ""},
      {"UTTERANCE=ERROR-UTTERANCE-1\n", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(filter_.TextFormat(c.block), c.text) << c.block;
}

TEST_F(QIROFilterTest, QuestionDetectionAndEndMarks) {
  // The three marks are set to nothing, which removes their connectors as well, so the text has no
  // stray spaces. The three question lists differ in where a word must stand: first in the
  // sentence for list 1, last for list 2, and inside it for list 3.
  ASSERT_EQ(Init("[setting]\n"
                 "CAPITALIZE=ON\n"
                 "PERIOD=.\n"
                 "QUESTION_MARK=?\n"
                 "WORD_CONNECTOR= \n"
                 "UTT_START=\n"
                 "UTT_END=\n"
                 "UTT_SENT_START_END=\n"
                 "[question_word-1]\n"
                 "what\n"
                 "[question_word-2]\n"
                 "right\n"
                 "[question_word-3]\n"
                 "really\n",
                 QIROFilter::kText),
            0);
  // With four words the second is also the third-last, so "really" counts only in second place.
  // With three words that range is empty, and "you really want" stays a statement.
  const struct {
    const char* line;
    const char* text;
  } kCases[] = {
      {"<s> what time is it </s>", "What time is it?"},
      {"<s> What time is it </s>", "What time is it?"},
      {"<s> so what </s>", "So what."},
      {"<s> this is right </s>", "This is right?"},
      {"<s> right now </s>", "Right now."},
      // Inner words: from the second to the third-last, and only with four words or more.
      {"<s> you really want that </s>", "You really want that?"},
      {"<s> you want really that </s>", "You want really that."},
      {"<s> really you want that </s>", "Really you want that."},
      {"<s> you really want </s>", "You really want."},
      // Each sentence is judged and capitalised on its own.
      {"<s> what is it |||SENT-START-END|||| fine </s>", "What is it? Fine."},
      {"<s> fine |||SENT-START-END|||| what is it </s>", "Fine. What is it?"},
      {"hello", "Hello."},
  };
  for (const auto& c : kCases) EXPECT_EQ(Apply(c.line), c.text) << c.line;
}

TEST_F(QIROFilterTest, EndMarksWithMissingWords) {
  // An end mark that is not set adds nothing. The first case has no question word, so its question
  // mark goes unused; the last finds the question word "hello" but has no mark to add. A mark set
  // to nothing also loses its connector, as in "hello./there.".
  const struct {
    const char* settings;
    const char* words;
  } kCases[] = {
      {"[setting]\nQUESTION_MARK=?\n", "UTT-START/hello/SENT-START-END/there/UTT-END"},
      {"[setting]\nPERIOD=.\nQUESTION_MARK=?\n", "UTT-START/hello./SENT-START-END/there./UTT-END"},
      {"[setting]\nPERIOD=.\nUTT_SENT_START_END=\nUTT_END=\n", "UTT-START/hello./there."},
      {"[setting]\nWORD_CONNECTOR=+\nUTT_START=B\nUTT_END=E\nUTT_SENT_START_END=S\n",
       "B+hello+S+there+E"},
      {"[question_word-1]\nhello\n", "UTT-START/hello/SENT-START-END/there/UTT-END"},
  };
  // With a new filter for each case, no mark of an earlier case can show up in a later one.
  for (const auto& c : kCases) {
    QIROFilter filter;
    ASSERT_EQ(filter.Initialize(QIROFilter::kNbest, dir_.Write("marks.conf", c.settings)), 0);
    EXPECT_EQ(ParseOrder(filter.NbestFormat("<s> hello |||SENT-START-END|||| there </s>")).words,
              c.words)
        << c.settings;
  }
}

TEST_F(QIROFilterTest, ReplacementsApplyAtWordBoundaries) {
  // List 1 can also replace part of a word, while list 2 compares the whole display word. An empty
  // "from" is accepted in list 2 only; SettingsErrors expects it to fail in list 1.
  ASSERT_EQ(Init("[replace_word-1]\n"
                 "foo\tbar\n"
                 "a\taa\n"
                 "[replace_word-2]\n"
                 "tv\tTV\n"
                 "tv\tzz\n"
                 "kw\tKW\n"
                 "\tNONE\n"),
            0);
  // A bare "foo" stays although UTT-START appears in the output, so a mark the filter supplies
  // does not count as a boundary. The end mark does bound "a-foo" on the right, but a following
  // word does not. In "-a-a-" the middle hyphen serves as boundary for both matches.
  const struct {
    const char* line;
    const char* words;
  } kCases[] = {
      // A whole word: only between an utterance or sentence start and an end or sentence mark.
      {"<s> foo </s>", "UTT-START/bar/UTT-END"},
      {"<s> foo x </s>", "UTT-START/foo/x/UTT-END"},
      {"<s> x foo </s>", "UTT-START/x/foo/UTT-END"},
      {"foo", "UTT-START/foo/UTT-END"},
      {"<s> x |||SENT-START-END|||| foo |||SENT-START-END|||| y </s>",
       "UTT-START/x/SENT-START-END/bar/SENT-START-END/y/UTT-END"},
      // Inside a word: only between characters that are not letters or digits.
      {"<s> x a-foo-b y </s>", "UTT-START/x/a-bar-b/y/UTT-END"},
      {"<s> x afoo-b y </s>", "UTT-START/x/afoo-b/y/UTT-END"},
      {"<s> x a-foob y </s>", "UTT-START/x/a-foob/y/UTT-END"},
      {"<s> x a-foo1 y </s>", "UTT-START/x/a-foo1/y/UTT-END"},
      {"<s> x a-foo </s>", "UTT-START/x/a-bar/UTT-END"},
      {"<s> x a-foo y </s>", "UTT-START/x/a-foo/y/UTT-END"},
      {"<s> foo-foo </s>", "UTT-START/bar-bar/UTT-END"},
      {"<s> x é-foo-é y </s>", "UTT-START/x/é-bar-é/y/UTT-END"},
      // A replacement that contains its own "from" is not replaced again.
      {"<s> a </s>", "UTT-START/aa/UTT-END"},
      {"<s> x -a-a- y </s>", "UTT-START/x/-aa-aa-/y/UTT-END"},
      // Whole-word replacements apply anywhere, the first pair in order winning.
      {"<s> x tv y </s>", "UTT-START/x/TV/y/UTT-END"},
      {"<s> x tvs y </s>", "UTT-START/x/tvs/y/UTT-END"},
      // An empty "from" names a token whose display part is empty.
      {"<s> x |id y </s>", "UTT-START/x/NONE/y/UTT-END"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Words(c.line), c.words) << c.line;
}

TEST_F(QIROFilterTest, SettingsFileLines) {
  // A section header still counts with text after it, and a replacement line without a tab is
  // skipped without an error. Only the first tab splits a pair, so "hello" becomes "hi\tthere",
  // and the period ". " adds its trailing space.
  ASSERT_EQ(Init("PERIOD=!\n"
                 "[setting]\n"
                 "# comment\n"
                 " QUESTION_MARK=?\n"
                 "\n"
                 "PERIOD=. \n"
                 "CAPITALIZE=on\n"
                 "[replace_word-2] trailing text\n"
                 "no tab here\n"
                 "hello\thi\tthere\n"),
            0);
  // Values are verbatim, "on" is not "ON", and lines before any section are ignored.
  EXPECT_EQ(Words("<s> hello </s>"), "UTT-START/hi\tthere. /UTT-END");
}

TEST_F(QIROFilterTest, SettingsErrors) {
  // Each table of the number filter that cannot be opened is named on a line of its own;
  // relative names are looked up beside the settings file.
  const auto tables = [&](std::initializer_list<std::string> paths) {
    // The general contents error comes first, followed by one line for each table in the order
    // given.
    std::string lines = kContentsError;
    for (const std::string& path : paths) {
      lines += "The filter table file could not be opened: " + path + "\n";
    }
    return lines;
  };
  // Most rows set PERIOD=! before the faulty line, which is what lets the loop check that earlier
  // settings stay in force. Three table names instead of four bring no message about the count,
  // only one for each table.
  const struct {
    const char* what;
    std::string settings;
    std::string message;
  } kCases[] = {
      {"unknown setting", "[setting]\nPERIOD=!\nCOLOR=red\nQUESTION_MARK=?\n", kContentsError},
      {"empty replacement", "[setting]\nPERIOD=!\n[replace_word-1]\nfoo\t\n", kContentsError},
      {"empty replacement 2", "[setting]\nPERIOD=!\n[replace_word-2]\nfoo\t\n", kContentsError},
      {"empty from", "[setting]\nPERIOD=!\n[replace_word-1]\n\tfoo\n", kContentsError},
      {"unknown inner filter", "[setting]\nPERIOD=!\nINNER_NAME=Ko2011\n", kContentsError},
      {"inner filter with arguments", "[setting]\nPERIOD=!\nINNER_NAME=Ko2010;x\n", kContentsError},
      {"number filter short of tables", "[setting]\nPERIOD=!\nINNER_NAME=KoNum;a;b;c\n",
       tables({dir_.Path("a"), dir_.Path("b"), dir_.Path("c")})},
      {"number filter tables missing", "[setting]\nPERIOD=!\nINNER_NAME=KoNum;a;b;c;d\n",
       tables({dir_.Path("a"), dir_.Path("b"), dir_.Path("c"), dir_.Path("d")})},
      // A device is no table: /dev/zero would be read for ever.
      {"number filter table on a device",
       "[setting]\nPERIOD=!\nINNER_NAME=KoNum;/dev/zero;/dev/zero;/dev/zero;/dev/zero\n",
       tables({"/dev/zero", "/dev/zero", "/dev/zero", "/dev/zero"})},
      {"over-long line", "[setting]\nPERIOD=!\n[question_word-1]\n" + std::string(1000, 'q') + "\n",
       kContentsError},
  };
  for (const auto& c : kCases) {
    QIROFilter filter;
    // Reading the captured text ends the capture, so each Initialize needs a new one.
    testing::internal::CaptureStderr();
    EXPECT_EQ(filter.Initialize(QIROFilter::kNbest, dir_.Write("bad.conf", c.settings)), -11)
        << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.what;
    // What was read before the error stays.
    EXPECT_EQ(ParseOrder(filter.NbestFormat("<s> a </s>")).words, "UTT-START/a!/UTT-END") << c.what;
  }

  // These paths fail at opening. The status is -11 as for bad contents, so only the message tells
  // the two failures apart.
  const std::string kUnreadable[] = {dir_.Path("absent.conf"), dir_.path(), "/dev/zero"};
  for (const std::string& path : kUnreadable) {
    QIROFilter filter;
    testing::internal::CaptureStderr();
    EXPECT_EQ(filter.Initialize(QIROFilter::kNbest, path), -11) << path;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kOpenError) << path;
  }
}

TEST_F(QIROFilterTest, LongLinesThatAreAccepted) {
  // The longest word accepted: the over-long case in SettingsErrors has 1000 characters and is
  // refused.
  const std::string kWord(999, 'q');
  // The limit does not apply to comments, to lines before the first section or to what follows a
  // section header, so each of these may run to 5000 characters.
  ASSERT_EQ(
      Init("#" + std::string(5000, 'c') + "\n" + std::string(5000, 'x') + "\n[question_word-2]" +
           std::string(5000, ' ') + "x\n" + kWord + "\n[setting]\nQUESTION_MARK=?\n"),
      0);
  // The question mark appears only if the long word was stored whole and matched as the last word
  // of the sentence.
  EXPECT_EQ(Words("<s> " + kWord + " </s>"), "UTT-START/" + kWord + "?/UTT-END");
}

TEST_F(QIROFilterTest, MorphemeFilter) {
  ASSERT_EQ(Init("[setting]\nINNER_NAME=Ko2010\n"), 0);
  // The L_, C_ and R_ tokens join into one word, ab + c + d = abcd, while the ids keep all three
  // tokens. L_x is followed by a plain word instead of a part to join, and it vanishes from both
  // fields.
  const Order order = ParseOrder(filter_.NbestFormat("<s> L_ab C_c R_d L_x w </s>"));
  EXPECT_EQ(order.words, "UTT-START/abcd/w/UTT-END");
  EXPECT_EQ(order.ids, "|||UTT-START||||/L_ab/C_c/R_d/w/|||UTT-END||||");
}

TEST_F(QIROFilterTest, NumberFilter) {
  // Semicolons separate the tables. The third place is left empty and an empty file is given for
  // the fifth; neither is an error.
  const std::string tables = dir_.Write("n.csv", "1,one\n3,three\n") + ";" +
                             dir_.Write("u.csv", "100,hundred\n") + ";;" +
                             dir_.Write("x.csv", "pieces\n") + ";" + dir_.Write("k.csv", "");
  // Commas separate the inner filters, and the empty item between the two is accepted.
  ASSERT_EQ(Init("[setting]\nWORD_CONNECTOR= \nUTT_START=\nUTT_END=\nPERIOD=.\n"
                 "INNER_NAME=Ko2010,,KoNum;" +
                     tables + "\n",
                 QIROFilter::kText),
            0);
  // "threehundred" stands before the listed word "pieces" and becomes 3 x 100 = 300. "onehundred"
  // has no such word after it and stays as it is.
  EXPECT_EQ(Apply("<s> threehundred pieces onehundred </s>"), "300 pieces onehundred.");
}

// Pins that this function reports success and leaves the text alone even when given both marks.
TEST(AdjustEndMarkTest, ChangesNothing) {
  std::string result = "hello";
  EXPECT_EQ(AdjustEndMark(result, ".", "?"), 0);
  EXPECT_EQ(result, "hello");
}

}  // namespace
