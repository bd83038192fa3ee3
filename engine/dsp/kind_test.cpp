/*
 * Checks the parsing of feature kinds and the index tables built between them, mostly from case
 * tables that give the names, lengths or indices expected. The parsing tests also pin what remains
 * after a failed add; the conversion tests go on from the table to moving real values.
 */
#include "kind.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct ParseCase {
  int ceplen;
  std::string kind;
  bool ok;
  std::vector<std::string> names;
  int veclen;
};

TEST(KindTest, ParsesPlusJoinedNames) {
  // Lengths add up per name: 1 + 12 + 1 + 12 = 26 in the first case. Matching is exact, so neither
  // a capital letter nor a trailing space is forgiven, and the names before a failure stay.
  const ParseCase cases[] = {
      {12, "pow+cep+dpow+dcep", true, {"pow", "cep", "dpow", "dcep"}, 26},
      {12, "pow++cep", true, {"pow", "cep"}, 13},
      {12, "+pow+", true, {"pow"}, 1},
      {12, "", true, {}, 0},
      {3, "c0+dc0+ddc0+ddpow+ddcep", true, {"c0", "dc0", "ddc0", "ddpow", "ddcep"}, 7},
      {12, "pow+foo+cep", false, {"pow"}, 1},
      {12, "Pow+cep", false, {}, 0},
      {12, "cep +dcep", false, {}, 0},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.kind);
    KIND kind(c.ceplen);
    EXPECT_EQ(kind.add(c.kind), c.ok);
    EXPECT_EQ(kind.names(), c.names);
    EXPECT_EQ(kind.get_veclen(), c.veclen);
    EXPECT_EQ(kind.size(), static_cast<int>(c.names.size()));
  }
}

TEST(KindTest, VectorFormStopsAtFirstFailure) {
  KIND ok(2, std::vector<std::string>{"pow", "c0+cep"});
  EXPECT_EQ(ok.names(), (std::vector<std::string>{"pow", "c0", "cep"}));
  EXPECT_EQ(ok.get_veclen(), 4);

  KIND bad(2);
  // Fails inside the second string, so its "cep" stays while "dcep" and the whole third string are
  // not reached.
  EXPECT_FALSE(bad.add(std::vector<std::string>{"pow", "cep+x+dcep", "c0"}));
  EXPECT_EQ(bad.names(), (std::vector<std::string>{"pow", "cep"}));
}

TEST(KindTest, HasAndClear) {
  KIND kind(12, "pow+cep+dpow+dcep");
  EXPECT_TRUE(kind.has("dpow"));
  EXPECT_FALSE(kind.has("c0"));
  EXPECT_TRUE(kind.has(KIND(12, "dcep+pow")));
  EXPECT_TRUE(kind.has(KIND(12)));
  EXPECT_FALSE(kind.has(KIND(12, "pow+c0")));
  EXPECT_EQ(kind[1], "cep");
  EXPECT_THROW(kind[4], std::out_of_range);

  kind.clear();
  EXPECT_EQ(kind.size(), 0);
  EXPECT_EQ(kind.get_veclen(), 0);
  EXPECT_EQ(kind.get_ceplen(), 12);
}

TEST(KindTest, SplitKeepsUnknownPiecesAndSizesThemZero) {
  EXPECT_EQ(KIND::split("pow++foo+"), (std::vector<std::string>{"pow", "foo"}));
  EXPECT_EQ(KIND::component_size("ddcep", 12), 12);
  EXPECT_EQ(KIND::component_size("ddc0", 12), 1);
  EXPECT_EQ(KIND::component_size("foo", 12), 0);
}

// Both ends are included: range(2, 13) holds twelve values, one cepstrum at ceplen 12.
std::vector<int> range(int first, int last) {
  std::vector<int> r;
  for (int i = first; i <= last; ++i) r.push_back(i);
  return r;
}

std::vector<int> concat(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct ConvCase {
  int ceplen;
  std::string from;
  std::string to;
  std::vector<int> index;
};

TEST(KindConvTest, PicksFirstMatchingSourceComponents) {
  // In "pow+cep+dpow+dcep" at ceplen 12, pow is 0, cep 1 to 12, dpow 13 and dcep 14 to 25. With a
  // repeated source name only the first cep, at 0 and 1, is used, and a target name the source
  // lacks adds no index.
  const ConvCase cases[] = {
      {12, "pow+c0+cep", "cep+pow", concat(range(2, 13), {0})},
      {12, "pow+cep+dpow+dcep", "cep+dpow+dcep", range(1, 25)},
      {12, "pow+cep+dpow+dcep", "dcep", range(14, 25)},
      {2, "cep+pow+cep", "pow+cep", {2, 0, 1}},
      {12, "pow+cep", "c0+pow", {0}},
      {12, "pow+cep", "", {}},
  };
  for (const ConvCase& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    // The temporary kinds may go after this line, as the converter keeps only the source length
    // and the indices.
    KIND_CONV conv(KIND(c.ceplen, c.from), KIND(c.ceplen, c.to));
    EXPECT_EQ(conv.get_index(), c.index);
    EXPECT_EQ(conv.get_veclen(), static_cast<int>(c.index.size()));
  }
}

TEST(KindConvTest, ConvertsValuesAndRejectsShortVectors) {
  KIND_CONV conv(KIND(2, "pow+c0+cep"), KIND(2, "cep+pow"));
  EXPECT_EQ(conv.conv(std::vector<double>{10, 11, 12, 13}), (std::vector<double>{12, 13, 10}));
  // The source kind needs 1 + 1 + 2 = 4 values, so three are refused.
  EXPECT_THROW(conv.conv(std::vector<double>{10, 11, 12}), std::invalid_argument);
}

}  // namespace
