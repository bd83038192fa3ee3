/*
 * Checks the Gaussian mixture model through small text models written to the temp directory and
 * read back, either with read, which reports failure in its result, or with the path constructor,
 * which ends the process. The reading tests pin which texts are refused, with which exact message,
 * and that a refused file leaves the model's shape as it was. The scoring tests compare log
 * densities with values worked out by hand from the same texts. The last group builds models in
 * memory and checks that the setters change later scores and that copies share no storage.
 */
#include "gmm.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

// ln(2*pi), the share of each dimension in calc_gconst: a one-dimensional standard normal scores
// -0.5 times this at its mean, about -0.919.
const double kLog2Pi = 1.83787706640935;
const char kReadFailure[] = "ERR: GMM definition file reading failure.";
// Ends with a line feed while the reading message does not; the tests compare whole strings, so
// this difference is part of what they pin.
const char kOpenFailure[] = "@QIROvad_init ERROR : GMM definition file open failure.\n";

// The process id keeps test processes running at the same time apart; within one process a
// repeated name overwrites the earlier file, so each caller passes its own.
std::string write_temp(const std::string& name, const std::string& text) {
  const std::string path =
      ::testing::TempDir() + "gmm_test_" + std::to_string(getpid()) + "_" + name;
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before a reader opens the returned path. Binary mode keeps carriage returns and a missing
  // final line feed exactly as given.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Two mixtures over two dimensions; scored by hand below.
const char kTwoByTwo[] =
    "2\n2\n"
    "0.25\n1.0 2.0\n-1.0 0.5\n"
    "0.75\n0.0 1.0\n3.0 4.0\n";

// The name serves both as the temp file's suffix and as the label printed when a check fails.
struct MalformedCase {
  const char* name;
  const char* text;
};

// The layout these entries break is a dimension line, a mixture count line, then for each mixture
// a weight line and one "mean variance" line per dimension. A single zero weight is legal, but all
// of them zero is not. Two weights of 1e308 are finite, yet their sum passes the largest double,
// about 1.8e308; a variance of 1e-310 is positive, yet its reciprocal overflows.
const MalformedCase kMalformed[] = {
    {"empty", ""},
    {"dimension_zero", "0\n1\n1\n"},
    {"dimension_negative", "-2\n1\n1\n0 1\n"},
    {"dimension_not_a_number", "x\n1\n1\n0 1\n"},
    {"dimension_beyond_int", "99999999999\n1\n1\n0 1\n"},
    {"dimension_two_tokens", "1 1\n1\n1\n0 1\n"},
    {"mixnum_zero", "1\n0\n"},
    {"mixnum_missing", "1\n"},
    {"weight_two_tokens", "1\n1\n1 1\n0 1\n"},
    {"weight_negative", "1\n1\n-0.5\n0 1\n"},
    {"blank_line", "1\n1\n\n1\n0 1\n"},
    {"component_one_token", "1\n1\n1\n0\n"},
    {"component_three_tokens", "1\n1\n1\n0 1 2\n"},
    {"variance_zero", "1\n1\n1\n0 0\n"},
    {"variance_negative", "1\n1\n1\n0 -1\n"},
    {"variance_nan", "1\n1\n1\n0 nan\n"},
    {"last_line_without_line_feed", "1\n1\n1\n0 1"},
    {"fewer_mixtures_than_stated", "1\n2\n1\n0 1\n"},
    {"fewer_components_than_stated", "2\n1\n1\n0 1\n"},
    // Values that would make every score NaN, infinite or meaningless.
    {"weight_nan", "1\n1\nnan\n0 1\n"},
    {"weight_inf", "1\n2\ninf\n0 1\n1\n0 1\n"},
    {"weights_all_zero", "1\n2\n0\n0 1\n0\n1 1\n"},
    {"weights_sum_beyond_double", "1\n2\n1e308\n0 1\n1e308\n1 1\n"},
    {"mean_nan", "1\n1\n1\nnan 1\n"},
    {"mean_inf", "2\n1\n1\n0 1\n-inf 1\n"},
    {"variance_inf", "1\n1\n1\n0 inf\n"},
    {"variance_subnormal", "1\n1\n1\n0 1e-310\n"},
};

TEST(GmmReadTest, RejectsEveryMalformedFileAndKeepsTheModel) {
  for (const MalformedCase& c : kMalformed) {
    // Three mixtures is a count that no entry of the table states, so a read that stored the
    // file's count before failing would show up below.
    GMM model(1, 3);
    const GMM::ReadResult result = model.read(write_temp(c.name, c.text));
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_EQ(result.message, kReadFailure) << c.name;
    EXPECT_EQ(model.get_veclen(), 1) << c.name;
    EXPECT_EQ(model.get_mixnum(), 3) << c.name;
  }
}

// A path that names no regular file is not read: a device such as /dev/zero never ends.
TEST(GmmReadTest, MissingOrIrregularFileReportsOpenFailure) {
  // The device and the directory both exist, so existence alone must not be enough for the reader
  // to go on.
  for (const std::string& path :
       {::testing::TempDir() + "no/such/model", std::string("/dev/zero"), ::testing::TempDir()}) {
    GMM model(1, 1);
    const GMM::ReadResult result = model.read(path);
    EXPECT_FALSE(result.ok) << path;
    EXPECT_EQ(result.message, kOpenFailure) << path;
  }
}

TEST(GmmReadTest, AcceptsLenientForms) {
  // Every text describes the same one-dimensional standard normal. Letters stuck to a number are
  // ignored, whereas a second token on the dimension or weight line is an error in the table
  // above. Content after the last stated component is not examined, so there a missing line feed
  // does no harm.
  const MalformedCase accepted[] = {
      {"crlf_and_tabs", "1\r\n1\r\n1\r\n\t0   1\t\r\n"},
      {"trailing_characters", "1abc\n1x\n1.0w\n0.0m 1.0v\n"},
      {"trailing_content_ignored", "1\n1\n1\n0 1\nanything here 1 2 3\nno line feed"},
  };
  for (const MalformedCase& c : accepted) {
    // Starts at 3 by 3 so that both sizes have to change to 1.
    GMM model(3, 3);
    EXPECT_TRUE(model.read(write_temp(c.name, c.text)).ok) << c.name;
    EXPECT_EQ(model.get_veclen(), 1) << c.name;
    EXPECT_EQ(model.get_mixnum(), 1) << c.name;
    EXPECT_DOUBLE_EQ(model.calc_prob(std::vector<double>{0.0}.data()), -0.5 * kLog2Pi) << c.name;
  }
}

TEST(GmmReadTest, StoresLogWeightsMeansAndVariances) {
  GMM model(1, 1);
  ASSERT_TRUE(model.read(write_temp("two_by_two", kTwoByTwo)).ok);
  ASSERT_EQ(model.get_veclen(), 2);
  ASSERT_EQ(model.get_mixnum(), 2);
  EXPECT_DOUBLE_EQ(model.get_bweight(0), std::log(0.25));
  EXPECT_DOUBLE_EQ(model.get_bweight(1), std::log(0.75));
  // Index 1 is the second "mean variance" line of a mixture: "-1.0 0.5" for the first and "3.0
  // 4.0" for the second. These values are exact in binary, so plain equality is right.
  EXPECT_EQ(model.get_mean(0)[1], -1.0);
  EXPECT_EQ(model.get_variance(0)[1], 0.5);
  EXPECT_EQ(model.get_mean(1)[1], 3.0);
  EXPECT_EQ(model.get_variance(1)[1], 4.0);
}

// Every value is the double strtod reads from its text, whichever way the reader takes it:
// plain decimals of every length and exponent, and forms only strtod reads (a sign, hexadecimal,
// trailing characters, a value below the smallest normal).
TEST(GmmReadTest, ReadsEveryValueAsStrtodDoes) {
  // Some entries sit on edges: 9007199254740993 is 2^53 + 1, halfway between two doubles, and
  // rounds to 9007199254740992; -1e-400 underflows to negative zero; 0x1.8p3 is 12; "2.5e" has no
  // exponent digits and reads as 2.5.
  const char* const tokens[] = {"0.002670784308398017",
                                "3.8656108558385966",
                                "-3.1363023134086121",
                                "0.1",
                                "1e-300",
                                "2.2250738585072014e-308",
                                "4.9e-324",
                                "1.7976931348623157e308",
                                "-1e-400",
                                "123456789012345678901234567890.123456789",
                                "0.000000000000000000000000000123",
                                "7",
                                "-0",
                                "5.",
                                ".5",
                                "+1.25",
                                "0x1.8p3",
                                "2.5e",
                                "1.0w",
                                "-1e-5x",
                                "9007199254740993",
                                "0.30000000000000004441"};
  // One dimension and one mixture per token, so token m comes back as the mean of mixture m;
  // weight and variance stay 1 to keep the file valid.
  std::string text = "1\n" + std::to_string(std::size(tokens)) + "\n";
  for (const char* token : tokens) text += "1\n" + std::string(token) + " 1\n";
  GMM model(1, 1);
  ASSERT_TRUE(model.read(write_temp("strtod_values", text)).ok);
  ASSERT_EQ(model.get_mixnum(), static_cast<int>(std::size(tokens)));
  for (int m = 0; m < model.get_mixnum(); ++m) {
    const double want = std::strtod(tokens[m], nullptr);
    const double got = model.get_mean(m)[0];
    // Compares bytes because == would take -0 and 0 as equal and miss a lost sign.
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << tokens[m] << ": " << got;
  }
}

TEST(GmmDeathTest, PathConstructorEndsProcessWithExactMessage) {
  const std::string bad = write_temp("death_bad", "1\n1\n1\n0 0\n");
  // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test run. The
  // braces matter: GMM(bad) as a statement would declare a variable named bad instead of building
  // a model from the path.
  EXPECT_EXIT(GMM{bad}, ::testing::ExitedWithCode(1),
              "^ERR: GMM definition file reading failure\\.$");
  const std::string missing = ::testing::TempDir() + "no/such/model";
  EXPECT_EXIT(GMM{missing}, ::testing::ExitedWithCode(1),
              "^@QIROvad_init ERROR : GMM definition file open failure\\.\n$");
}

TEST(GmmScoreTest, OneDimensionalStandardNormal) {
  GMM model(write_temp("unit", "1\n1\n1\n0 1\n"));
  const double x0 = 0.0, x2 = 2.0;
  EXPECT_DOUBLE_EQ(model.calc_prob(&x0), -0.5 * 1.83787706640935);
  // Weight 1 adds ln 1 = 0, and the squared distance is 4, giving about -2.919.
  EXPECT_DOUBLE_EQ(model.calc_prob(0, &x2), -0.5 * (1.83787706640935 + 4.0));
}

TEST(GmmScoreTest, MatchesHandComputation) {
  GMM model(write_temp("two_by_two_score", kTwoByTwo));
  const double x[] = {0.5, 1.0};
  // Mixture 0: means (1, -1), variances (2, 0.5); mixture 1: means (0, 3), variances (1, 4).
  const double s0 =
      std::log(0.25) - 0.5 * (2 * kLog2Pi + std::log(2.0) + std::log(0.5) + 0.25 / 2.0 + 4.0 / 0.5);
  const double s1 =
      std::log(0.75) - 0.5 * (2 * kLog2Pi + std::log(1.0) + std::log(4.0) + 0.25 / 1.0 + 4.0 / 4.0);
  // s0 is about -7.287 and s1 about -3.444; added as densities they give about -3.42, slightly
  // above the better one alone.
  EXPECT_NEAR(model.calc_prob(0, x), s0, 1e-12);
  EXPECT_NEAR(model.calc_prob(1, x), s1, 1e-12);
  EXPECT_NEAR(model.calc_prob(x), std::log(std::exp(s0) + std::exp(s1)), 1e-12);
}

TEST(GmmScoreTest, ZeroWeightMixtureNeverContributes) {
  // The weightless mixture, with mean 0 and variance 1, lies much nearer to x than the other, with
  // mean 5 and variance 2, so any leak of its density would change the total.
  GMM model(write_temp("zero_weight", "1\n2\n0\n0 1\n1\n5 2\n"));
  EXPECT_EQ(model.get_bweight(0), -HUGE_VAL);
  const double x = 0.3;
  EXPECT_EQ(model.calc_prob(&x), model.calc_prob(1, &x));
}

TEST(GmmScoreTest, EmptyModelScoresFloor) {
  const double x = 0.0;
  // With no mixture there is nothing to add, and the result is the floor itself.
  EXPECT_EQ(GMM(1, 0).calc_prob(&x), -1000000.0);
}

TEST(GmmSetTest, BuiltModelAndSetters) {
  GMM model(2, 4);
  const double x[] = {0.0, 0.0};
  EXPECT_DOUBLE_EQ(model.get_bweight(3), std::log(0.25));
  // Four identical mixtures of weight 1/4 add up to one two-dimensional standard normal, which at
  // its mean scores -0.5 * 2 * ln(2*pi).
  EXPECT_NEAR(model.calc_prob(x), -kLog2Pi, 1e-12);

  model.set_mean(0, std::vector<double>{1.0, 1.0});
  EXPECT_NEAR(model.calc_prob(0, x), std::log(0.25) - 0.5 * (2 * kLog2Pi + 2.0), 1e-12);

  const double variance[] = {2.0, 8.0};
  model.set_variance(0, variance);
  // ln(16) is ln 2 + ln 8, so the setter has to renew the normalising constant along with the
  // variances. The means are still (1, 1) from above, giving distance terms of 1/2 and 1/8.
  EXPECT_NEAR(model.calc_prob(0, x),
              std::log(0.25) - 0.5 * (2 * kLog2Pi + std::log(16.0) + 0.5 + 0.125), 1e-12);

  EXPECT_THROW(model.set_mean(1, std::vector<double>{1.0}), std::invalid_argument);
  EXPECT_THROW(model.set_variance(1, std::vector<double>{1.0}), std::invalid_argument);

  model.set_bweight(1, -7.0);
  EXPECT_EQ(model.get_bweight(1), -7.0);
  // The weight is taken as a logarithm and the others are not rescaled. The score also shows that
  // the two refused calls left mixture 1 at mean 0 and variance 1.
  EXPECT_NEAR(model.calc_prob(1, x), -7.0 - kLog2Pi, 1e-12);
}

TEST(GmmSetTest, CopiesAreDeep) {
  GMM original(1, 1);
  GMM copy(original);
  // Has a different shape from the original, so assignment must replace the sizes as well as the
  // values.
  GMM assigned(3, 5);
  assigned = original;
  const double mean = 4.0, variance = 9.0;
  copy.set_mean(0, &mean);
  assigned.set_variance(0, &variance);
  EXPECT_EQ(original.get_mean(0)[0], 0.0);
  EXPECT_EQ(original.get_variance(0)[0], 1.0);
  EXPECT_EQ(assigned.get_veclen(), 1);
  EXPECT_EQ(assigned.get_mixnum(), 1);
  const double x = 0.0;
  EXPECT_DOUBLE_EQ(original.calc_prob(&x), -0.5 * kLog2Pi);
}

}  // namespace
