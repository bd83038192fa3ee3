/*
 * Checks the option store on its own, without the parser: numbering and selection of sets, the
 * state an option has after each kind of access, the order of a walk, and copies that do not share
 * memory with their source. Each test builds its own store, so ids start at 1 again. Messages the
 * store writes on purpose are captured from stderr.
 */
#include "OptionsDbase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QIROutil_alloc.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

TEST(OptionsDbaseTest, SetsAreNumberedAndSelectedById) {
  OptionsDbase db;
  EXPECT_EQ(db.createNewParse(), 1);
  ASSERT_TRUE(db.setGroupName("first"));
  EXPECT_EQ(db.createNewParse(), 2);
  ASSERT_TRUE(db.setGroupName("second"));

  char* group = nullptr;
  ASSERT_EQ(db.setStackParseId(1), 1);
  ASSERT_EQ(db.getGroupName(&group, 0), 1);
  EXPECT_STREQ(group, "first");

  CaptureStderr();
  EXPECT_EQ(db.setStackParseId(7), 0);
  EXPECT_EQ(GetCapturedStderr(),
            "OptionsDbase::setStackParseId() : I don't know about this option's ID. "
            "optionsId=7\n");

  db.DestroyDB();
  CaptureStderr();
  EXPECT_EQ(db.setStackOptData(1, "x"), 0);
  // Ends the capture; the message about the removed id is expected and not compared.
  GetCapturedStderr();
  EXPECT_EQ(db.createNewParse(), 3);  // ids are never reused
}

TEST(OptionsDbaseTest, OptionStatesFollowSetDefaultAndRead) {
  OptionsDbase db;
  int id = db.createNewParse();
  ASSERT_TRUE(db.createNewOption("FrameShift"));
  EXPECT_EQ(db.alreadyread(), 0);
  ASSERT_TRUE(db.setValue("10.0"));
  EXPECT_EQ(db.alreadyread(), 2);
  ASSERT_TRUE(db.setDefValue("10.0"));
  EXPECT_EQ(db.alreadyread(), -1);

  // Spelled in another case than at creation, which the lookup must ignore.
  ASSERT_TRUE(db.setStackOptData(id, "FRAMESHIFT"));
  char* raw = nullptr;
  ASSERT_TRUE(db.getValue(&raw, 1));
  QIROutil_string copy(raw);
  EXPECT_STREQ(copy.get(), "10.0");
  EXPECT_EQ(db.alreadyread(), 1);

  ASSERT_TRUE(db.createNewOption("bare"));
  ASSERT_TRUE(db.setValue(nullptr));
  // A non-null start value, so the null seen below must have been written by getValue.
  raw = reinterpret_cast<char*>(1);
  ASSERT_TRUE(db.getValue(&raw, 1));
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(db.setStackOptData(id, "missing"), 0);
}

TEST(OptionsDbaseTest, WalkVisitsNewestFirstAndReportsMissingData) {
  OptionsDbase db;
  db.createNewParse();
  CaptureStderr();
  EXPECT_EQ(db.reSetStackOptData(), 0);
  EXPECT_EQ(GetCapturedStderr(),
            "OptionsDbase::reSetStackOptData() : can't find options data base.\n");

  for (const char* name : {"a", "b", "c"}) db.createNewOption(name);
  std::vector<std::string> seen;
  ASSERT_TRUE(db.reSetStackOptData());
  // reSetStackOptData already stands on the first option, so the name is read before each step.
  do {
    char* name = nullptr;
    db.getName(&name, 0);
    seen.push_back(name);
  } while (db.pushStackOptData());
  EXPECT_EQ(seen, (std::vector<std::string>{"c", "b", "a"}));

  CaptureStderr();
  // The walk left the cursor past the last option, so another step reports an error.
  EXPECT_EQ(db.pushStackOptData(), 0);
  EXPECT_EQ(GetCapturedStderr(),
            "OptionsDbase::pushStackOptData() : can't find options data base.\n");
}

TEST(OptionsDbaseTest, StrSaveAreaGivesAnIndependentCopy) {
  OptionsDbase db;
  std::string text = "value";
  QIROutil_string copy(db.strSaveArea(text.c_str()));
  text[0] = 'X';
  EXPECT_STREQ(copy.get(), "value");
}

}  // namespace
