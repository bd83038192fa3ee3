/*
 * Checks the two passes separately, each on a table of inputs and expected results, and the
 * switched-off state with both. The passes edit their argument in place, so each case works on a
 * copy and compares that. The expected values also pin down malformed input, such as runs with no
 * opening or closing token.
 */
#include "FilterKo2010.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Tokens = std::vector<std::string>;

// EXPECT_EQ is used because the fatal ASSERT_EQ needs a function returning void.
FilterKo2010 EnabledFilter() {
  FilterKo2010 filter;
  EXPECT_EQ(filter.Initialize("Ko2010", {}), 1);
  return filter;
}

TEST(FilterKo2010Test, InitializeWithArgumentsLeavesFilterOff) {
  FilterKo2010 filter;
  EXPECT_EQ(filter.Initialize("Ko2010", {"extra"}), 0);
  EXPECT_FALSE(filter.enabled());

  // An enabled filter would give "L_x/C_y/R_z", "w" here, so the unchanged tokens show that the
  // early return works.
  Tokens tokens = {"L_x", "C_y", "R_z", "w"};
  filter.ApplyFilterPass1(tokens);
  EXPECT_EQ(tokens, (Tokens{"L_x", "C_y", "R_z", "w"}));
  std::string word = "L_ab/C_c/R_d";
  filter.ApplyFilterPass2(word);
  EXPECT_EQ(word, "L_ab/C_c/R_d");
}

TEST(FilterKo2010Test, Pass1JoinsMorphemeRuns) {
  const struct {
    Tokens in;
    Tokens out;
  } kCases[] = {
      {{"L_x", "C_y", "R_z", "w"}, {"L_x/C_y/R_z", "w"}},
      {{"<s>", "L_a", "R_b", "L_c", "C_d", "C_e", "R_f", "</s>"},
       {"<s>", "L_a/R_b", "L_c/C_d/C_e/R_f", "</s>"}},
      // Runs without a closing "R_" are dropped; a new "L_" starts afresh.
      {{"L_a", "C_b", "w"}, {"w"}},
      {{"L_a", "L_b", "R_c"}, {"L_b/R_c"}},
      // A closed word does not carry into a run that lacks its "L_".
      {{"L_a", "R_b", "C_c", "R_d"}, {"L_a/R_b", "/C_c/R_d"}},
      {{}, {}},
  };
  const FilterKo2010 filter = EnabledFilter();
  for (const auto& c : kCases) {
    Tokens tokens = c.in;
    filter.ApplyFilterPass1(tokens);
    // The empty case has no element 0, hence the check before indexing for the message.
    EXPECT_EQ(tokens, c.out) << "first token: " << (c.in.empty() ? "" : c.in[0]);
  }
}

TEST(FilterKo2010Test, Pass2StripsTags) {
  const struct {
    const char* in;
    const char* out;
  } kCases[] = {
      {"L_x/C_y/R_z", "xyz"},
      {"L_ab/C_c/R_d", "abcd"},
      {"plain", "plain"},
      {"a_b_c", "c"},
      {"x/", "x"},
      {"", ""},
      {"tag_", ""},
  };
  // For "tag_" the cut falls at index 4, the string's length, where substr still validly returns
  // an empty string.
  const FilterKo2010 filter = EnabledFilter();
  for (const auto& c : kCases) {
    std::string word = c.in;
    filter.ApplyFilterPass2(word);
    EXPECT_EQ(word, c.out) << "in: " << c.in;
  }
}

}  // namespace
