#include "QIROCMS_cms.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Vec = std::vector<double>;
using Seq = std::vector<Vec>;

// pow+c0+cep with n = 2: values 1 .. 3 are normalised, value 0 passes.
const std::vector<std::string> kPowC0Cep = {"pow", "c0", "cep"};

Seq drain(CMS& cms) {
  Seq out;
  while (cms.outnum() > 0) {
    out.emplace_back(cms.get_veclen());
    cms.out(out.back().data());
  }
  return out;
}

void expect_near(const Seq& got, const Seq& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t t = 0; t < got.size(); ++t) {
    ASSERT_EQ(got[t].size(), want[t].size()) << t;
    for (std::size_t i = 0; i < got[t].size(); ++i) {
      EXPECT_NEAR(got[t][i], want[t][i], 1e-12) << "vector " << t << " value " << i;
    }
  }
}

TEST(CmsTest, OnlyCepAndC0AreNormalised) {
  // n = 1: pow c0 cep dpow dc0 dcep ddpow ddc0 ddcep; only c0 and cep vary
  // with the mean.
  CMS_2PASS cms(1, {"pow", "c0", "cep", "dpow", "dc0", "dcep", "ddpow", "ddc0", "ddcep"});
  EXPECT_EQ(cms.get_veclen(), 9);
  cms.in(Vec{1, 2, 3, 4, 5, 6, 7, 8, 9});
  cms.in(Vec{3, 4, 5, 6, 7, 8, 9, 10, 11});
  cms.eof();
  expect_near(drain(cms), {{1, -1, -1, 4, 5, 6, 7, 8, 9}, {3, 1, 1, 6, 7, 8, 9, 10, 11}});
}

TEST(CmsTest, TwoPassHoldsUntilEndAndRepeatsOnSecondEnd) {
  CMS_2PASS cms(2, kPowC0Cep);
  cms.in(Vec{10, 1, 2, 3});
  cms.in(Vec{20, 3, 4, 5});
  EXPECT_EQ(cms.outnum(), 0);
  cms.eof();
  expect_near(drain(cms), {{10, -1, -1, -1}, {20, 1, 1, 1}});

  cms.in(Vec{30, 8, 9, 10});
  cms.eof();  // mean of all three: 4, 5, 6
  expect_near(drain(cms), {{10, -3, -3, -3}, {20, -1, -1, -1}, {30, 4, 4, 4}});

  cms.in(Vec{40, 1, 1, 1});
  cms.tof();
  EXPECT_EQ(cms.outnum(), 0);
  cms.eof();
  EXPECT_EQ(cms.outnum(), 0);
  cms.in(Vec{50, 2, 2, 2});
  cms.eof();
  expect_near(drain(cms), {{50, 0, 0, 0}});
}

TEST(CmsTest, OnePassCarriesItsMeanAcrossUtterancesAndStreams) {
  const double a = 0.25;
  CMS_1PASS cms(2, kPowC0Cep, a);
  cms.tof();
  cms.eof();  // an end with nothing since tof is not the first utterance
  cms.in(Vec{10, 1, 2, 3});
  cms.in(Vec{20, 3, 4, 5});
  EXPECT_EQ(cms.outnum(), 0);
  cms.eof();  // own mean 2, 3, 4
  expect_near(drain(cms), {{10, -1, -1, -1}, {20, 1, 1, 1}});

  cms.in(Vec{30, 8, 9, 10});  // at once, with the carried mean
  expect_near(drain(cms), {{30, 6, 6, 6}});
  cms.eof();  // u over all three since tof: 4, 5, 6
  const Vec carried = {0, (1 - a) * 2 + a * 4, (1 - a) * 3 + a * 5, (1 - a) * 4 + a * 6};

  cms.tof();
  cms.eof();  // nothing since tof: the carried mean stays
  cms.in(Vec{40, 5, 5, 5});
  expect_near(drain(cms), {{40, 5 - carried[1], 5 - carried[2], 5 - carried[3]}});
}

TEST(CmsTest, OnlineInitialMeanWeighsLikeDelayFrames) {
  const Vec init = {100, 1, 2, 3, 99};  // longer than the vector: the rest is unused
  const Seq x = {{7, 4, 8, 0}, {8, 10, 2, 6}, {9, -2, 5, 3}};
  for (int delay : {0, 1, 3}) {
    SCOPED_TRACE(testing::Message() << "delay " << delay);
    CMS_ONLINE cms(2, kPowC0Cep, init, delay);
    EXPECT_EQ(cms.get_initcepmean().size(), 4u);
    Seq want;
    Vec sum(4, 0.0);
    for (std::size_t t = 0; t < x.size(); ++t) {
      Vec y = x[t];
      for (int i = 1; i < 4; ++i) {
        sum[i] += x[t][i];
        y[i] -= (delay * init[i] + sum[i]) / (delay + t + 1.0);
      }
      want.push_back(y);
    }
    for (int pass = 0; pass < 2; ++pass) {  // tof starts again from the initial mean
      cms.tof();
      for (const Vec& v : x) cms.in(v);
      cms.eof();
      expect_near(drain(cms), want);
    }
  }
  CMS_ONLINE zero_delay(2, kPowC0Cep, init, 0);
  zero_delay.in(Vec{5, 6, 7, 8});
  zero_delay.tof();  // restarts the mean only: a vector already out stays queued
  expect_near(drain(zero_delay), {{5, 0, 0, 0}});

  EXPECT_THROW(CMS_ONLINE(2, kPowC0Cep, Vec{1, 2, 3}, 0), std::invalid_argument);
}

TEST(CmsTest, AverageUsesEarlierFramesOfTheWindow) {
  struct Case {
    int frames;
    Vec want;  // masked outputs for inputs 1, 3, 5, 7
  };
  for (const Case& c : {Case{2, {1, 2, 3, 3}}, Case{0, {1, 2, 3, 4}}, Case{1, {1, 2, 2, 2}}}) {
    SCOPED_TRACE(testing::Message() << "window " << c.frames);
    CMS_AVERAGE cms(2, kPowC0Cep, c.frames);
    for (int pass = 0; pass < 2; ++pass) {  // tof forgets the stream
      Seq want;
      for (int k = 0; k < 4; ++k) {
        const double v = 2 * k + 1;
        cms.in(Vec{v, v, v, v});
        want.push_back({v, c.want[k], c.want[k], c.want[k]});
      }
      cms.eof();
      expect_near(drain(cms), want);
      cms.tof();
    }
  }
}

TEST(CmsTest, AverageMatchesTheMeanOfTheLastFramesOverLongStreams) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> value(-20.0, 20.0);
  for (int frames : {3, 7}) {
    CMS_AVERAGE cms(2, kPowC0Cep, frames);
    for (int stream = 0; stream < 2; ++stream) {
      cms.tof();
      Seq x;
      for (int t = 0; t < 60; ++t) {
        // Magnitudes that differ widely make every rounding show; the last
        // frames are all small, so that what the large ones left behind would.
        const double scale = t >= 40 ? 1e-6 : t % 3 == 0 ? 1e6 : t % 3 == 1 ? 1.0 : 1e-6;
        x.push_back({value(rng), scale * value(rng), scale * value(rng), scale * value(rng)});
        cms.in(x.back());
        // The mean of the window to within the rounding of its largest
        // values, however wide the magnitudes: a running sum whose leaving
        // values left their rounding behind would be off by far more.
        const Seq got = drain(cms);
        ASSERT_EQ(got.size(), 1u) << "frame " << t;
        const int first = std::max(0, t - frames);
        for (int i = 0; i < 4; ++i) {
          long double sum = 0.0L, magnitude = 0.0L;
          for (int k = first; k < t; ++k) {
            sum += x[k][i];
            magnitude = std::max(magnitude, std::fabs(static_cast<long double>(x[k][i])));
          }
          const bool normalised = i > 0 && t > 0;
          const long double want = x.back()[i] - (normalised ? sum / (t - first) : 0.0L);
          EXPECT_NEAR(got[0][i], static_cast<double>(want),
                      static_cast<double>(4e-16L * (magnitude + std::fabs(want))))
              << "frame " << t << " value " << i;
        }
      }
    }
  }
}

// Only the static cepstrum is normalised, wherever the kind puts it; a kind without one passes
// every value through.
TEST(CmsTest, AverageNormalisesOnlyTheStaticCepstrumWhereverItIs) {
  struct Case {
    std::vector<std::string> kind;
    std::vector<char> normalised;  // per value of a vector of ceplen 1
  };
  const Case cases[] = {{{"pow", "cep", "dpow", "dcep"}, {0, 1, 0, 0}},
                        {{"dpow", "c0", "pow", "cep", "dcep"}, {0, 1, 0, 1, 0}},
                        {{"pow", "dpow"}, {0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind.size() << " components");
    CMS_AVERAGE cms(1, c.kind, 2);
    const int n = static_cast<int>(c.normalised.size());
    // Earlier frames i + 10 t: the mean of the last two is the previous two's.
    for (int t = 0; t < 5; ++t) {
      Vec x(n);
      for (int i = 0; i < n; ++i) x[i] = i + 10.0 * t;
      cms.in(x);
      const Seq got = drain(cms);
      ASSERT_EQ(got.size(), 1u);
      const double mean = t == 0 ? 0.0 : t == 1 ? 0.0 : 10.0 * (t - 1) - 5.0;
      for (int i = 0; i < n; ++i) {
        const double want = c.normalised[i] && t > 0 ? x[i] - (i + mean) : x[i];
        EXPECT_DOUBLE_EQ(got[0][i], want) << "frame " << t << " value " << i;
      }
    }
  }
}

TEST(CmsTest, PolymorphicUseAndMisuse) {
  std::unique_ptr<CMS> cms = std::make_unique<CMS_AVERAGE>(2, kPowC0Cep, 0);
  EXPECT_EQ(cms->get_kind(), kPowC0Cep);
  EXPECT_EQ(cms->get_ceplen(), 2);
  EXPECT_THROW(cms->in(Vec{1, 2, 3}), std::invalid_argument);
  Vec y(4);
  EXPECT_THROW(cms->out(y.data()), std::out_of_range);
  EXPECT_THROW(CMS_2PASS(2, {"pow", "foo"}), std::invalid_argument);
  EXPECT_THROW(CMS_AVERAGE(2, kPowC0Cep, -1), std::invalid_argument);
}

class InitMeanFileTest : public testing::Test {
 protected:
  std::string write(const std::string& text) {
    // Named per process: other runs of the suite may share the folder.
    const std::string path =
        testing::TempDir() + "dspfeat_initmean_" + std::to_string(getpid()) + ".txt";
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

TEST_F(InitMeanFileTest, ReadsNumbersOfCompleteLines) {
  const std::string path = write("1 2\t3\r\n\n  -4.5e1\n7 8");
  Vec mean;
  ASSERT_TRUE(CMS_read_initmean(path, 4, mean));
  EXPECT_EQ(mean, (Vec{1, 2, 3, -45}));
}

TEST_F(InitMeanFileTest, ReportsMissingFileAndTooFewValues) {
  const std::string path = write("1 2 3\n4");
  Vec mean = {9};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(CMS_read_initmean(path, 4, mean));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "@QIROcms_init ERROR : OPTION InitMean holds fewer values than the feature vector.\n");
  EXPECT_EQ(mean, Vec{9});

  testing::internal::CaptureStderr();
  EXPECT_FALSE(CMS_read_initmean(path + ".missing", 1, mean));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "@QIROcms_init ERROR : OPTION InitMean is file open error.\n");
}

// Each type with the settings that concern it; the online mean comes from its file.
TEST_F(InitMeanFileTest, MakeBuildsTheNormaliserTheOptionsName) {
  CmsOptions options;
  options.cepstrum_order = 2;
  options.parameter = "pow+c0+cep";
  options.att_rate = 0.25;
  options.delay = 7;
  options.average_frames = 5;

  options.type = "2pass";
  std::unique_ptr<CMS> cms = CMS_make(options);
  ASSERT_NE(dynamic_cast<CMS_2PASS*>(cms.get()), nullptr);
  EXPECT_EQ(cms->get_veclen(), 4);
  EXPECT_EQ(cms->get_kind(), kPowC0Cep);

  options.type = "1pass";
  cms = CMS_make(options);
  ASSERT_NE(dynamic_cast<CMS_1PASS*>(cms.get()), nullptr);
  EXPECT_EQ(dynamic_cast<CMS_1PASS&>(*cms).get_attrate(), 0.25);

  options.type = "average";
  cms = CMS_make(options);
  ASSERT_NE(dynamic_cast<CMS_AVERAGE*>(cms.get()), nullptr);
  EXPECT_EQ(dynamic_cast<CMS_AVERAGE&>(*cms).get_frames(), 5);

  options.type = "online";
  options.init_mean = write("1 2 3 4 5\n");
  cms = CMS_make(options);
  ASSERT_NE(dynamic_cast<CMS_ONLINE*>(cms.get()), nullptr);
  EXPECT_EQ(dynamic_cast<CMS_ONLINE&>(*cms).get_delay(), 7);
  EXPECT_EQ(dynamic_cast<CMS_ONLINE&>(*cms).get_initcepmean(), (Vec{1, 2, 3, 4}));

  options.init_mean += ".missing";
  testing::internal::CaptureStderr();
  EXPECT_EQ(CMS_make(options), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "@QIROcms_init ERROR : OPTION InitMean is file open error.\n");

  options.type = "3pass";
  EXPECT_THROW(CMS_make(options), std::invalid_argument);
}

}  // namespace
