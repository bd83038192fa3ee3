#include "QIROVAD_logic.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bits = std::vector<bool>;

Bits bits(const std::string& s) {
  Bits b;
  for (char c : s) b.push_back(c == '1');
  return b;
}

std::string text(const Bits& b) {
  std::string s;
  for (bool x : b) s += x ? '1' : '0';
  return s;
}

Bits flush_of(CONT& s) { return s.flush(); }
Bits flush_of(GAP& s) { return s.flush2(); }
Bits flush_of(DUR& s) { return s.flush(); }
Bits flush_of(START& s) { return s.flush(); }
Bits flush_of(END& s) { return s.flush(); }

// One stage case: the input, what is out before the flush, what the flush adds.
struct StageCase {
  int parameter;
  std::string input;
  std::string before_flush;
  std::string after_flush;
};

template <class Stage>
void run_stage_cases(const std::vector<StageCase>& cases) {
  for (const StageCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "parameter " << c.parameter << ", input " << c.input);
    Stage stage(c.parameter);
    for (bool x : bits(c.input)) stage.input(x);
    EXPECT_EQ(stage.size(), static_cast<int>(c.before_flush.size()));
    EXPECT_EQ(text(stage.output()), c.before_flush);
    EXPECT_EQ(text(flush_of(stage)), c.after_flush);
    // The flush left the stage reset: the same input gives the same result.
    stage.input(bits(c.input));
    Bits again = stage.output();
    const Bits rest = flush_of(stage);
    again.insert(again.end(), rest.begin(), rest.end());
    EXPECT_EQ(text(again), c.before_flush + c.after_flush);
  }
}

TEST(EndPointerStageTest, Cont) {
  run_stage_cases<CONT>({
      {1, "1111", "011", "0"},
      {1, "0110111", "000001", "0"},
      {2, "111111", "0011", "00"},
      {0, "0110", "0110", ""},
      {3, "1", "", "0"},
  });
}

TEST(EndPointerStageTest, Gap) {
  run_stage_cases<GAP>({
      {2, "1001", "1111", ""},
      {2, "10001", "10001", ""},
      {2, "001", "001", ""},
      {2, "1100", "11", "00"},
      {0, "10101", "10101", ""},
      {1, "1010010", "111001", "0"},
  });
}

TEST(EndPointerStageTest, Dur) {
  run_stage_cases<DUR>({
      {2, "110", "000", ""},
      {2, "1110", "1110", ""},
      {2, "11111", "11111", ""},
      {2, "0011", "00", "00"},  // a run still too short at the end stays non-speech
      {0, "0101", "0101", ""},
      {1, "1011011", "0011011", ""},
  });
}

TEST(EndPointerStageTest, Start) {
  run_stage_cases<START>({
      {1, "001", "01", "1"},
      {2, "00001000", "001110", "00"},
      {2, "100", "1", "00"},
      {0, "0101", "0101", ""},
      {3, "10000100", "10111", "100"},
  });
}

TEST(EndPointerStageTest, End) {
  run_stage_cases<END>({
      {1, "100", "110", ""},
      {2, "0100010", "0111011", ""},
      {0, "0110", "0110", ""},
      {3, "000", "000", ""},
  });
}

TEST(EndPointerStageTest, LengthsOutOfRangeAreRejected) {
  // Above the limit the stages' own sums (2a + 1, a + b + c + d + 1) would overflow.
  for (const int length : {-1, kMaxEndPointerLength + 1, 2147483647}) {
    EXPECT_THROW(CONT{length}, std::invalid_argument) << length;
    EXPECT_THROW(GAP{length}, std::invalid_argument) << length;
    EXPECT_THROW(DUR{length}, std::invalid_argument) << length;
    EXPECT_THROW(START{length}, std::invalid_argument) << length;
    EXPECT_THROW(END{length}, std::invalid_argument) << length;
  }
}

// The chain run stage by stage over a whole stream, each stage flushed.
Bits chain_reference(const Bits& input, const int p[5]) {
  CONT cont(p[0]);
  GAP gap(p[1]);
  DUR dur(p[2]);
  START start(p[3]);
  END end(p[4]);
  Bits x = input;
  cont.input(x);
  x = cont.output();
  for (bool b : cont.flush()) x.push_back(b);
  gap.input(x);
  x = gap.output();
  for (bool b : gap.flush2()) x.push_back(b);
  dur.input(x);
  x = dur.output();
  for (bool b : dur.flush()) x.push_back(b);
  start.input(x);
  x = start.output();
  for (bool b : start.flush()) x.push_back(b);
  end.input(x);
  x = end.output();
  for (bool b : end.flush()) x.push_back(b);
  return x;
}

Bits drain(VAD& vad) {
  Bits out;
  while (vad.outnum() > 0) out.push_back(vad.out());
  return out;
}

Bits random_bits(int n, double speech, std::mt19937& rng) {
  std::bernoulli_distribution draw(speech);
  Bits b(n);
  for (int i = 0; i < n; ++i) b[i] = draw(rng);
  return b;
}

TEST(VadTest, OneDecisionPerInputOnceFlushedForManyParameterSets) {
  std::mt19937 rng(11);
  const int sets[][5] = {{1, 2, 2, 1, 1}, {0, 0, 0, 0, 0}, {3, 30, 20, 30, 30}, {0, 3, 2, 4, 1},
                         {2, 0, 5, 0, 3}, {1, 1, 1, 1, 1}, {4, 2, 0, 6, 0}};
  for (const auto& p : sets) {
    for (int n : {0, 1, 5, 40, 300}) {
      for (double speech : {0.2, 0.6, 0.95}) {
        SCOPED_TRACE(testing::Message() << p[0] << "," << p[1] << "," << p[2] << "," << p[3] << ","
                                        << p[4] << " n=" << n << " speech=" << speech);
        const Bits input = random_bits(n, speech, rng);
        VAD vad({p[0], p[1], p[2], p[3], p[4]});
        for (bool x : input) vad.in(x);
        // Held at most by CONT, GAP, DUR and START.
        EXPECT_GE(vad.outnum(), n - (p[0] + p[1] + p[2] + p[3]));
        vad.flush();
        const Bits got = drain(vad);
        EXPECT_EQ(got.size(), input.size());
        EXPECT_EQ(text(got), text(chain_reference(input, p)));
      }
    }
  }
}

TEST(VadTest, DelaysOfTheChain) {
  // Non-speech passes GAP, DUR and END at once: only CONT and START hold it.
  VAD quiet({2, 3, 4, 5, 1});
  for (int k = 0; k < 20; ++k) quiet.in(false);
  EXPECT_EQ(quiet.outnum(), 20 - 2 - 5);

  // A speech onset after a long silence: the pre-roll turns the frames before
  // it into speech as soon as CONT and DUR have let it through.
  VAD vad({1, 2, 2, 3, 1});
  for (int k = 0; k < 10; ++k) vad.in(false);
  for (int k = 0; k < 6; ++k) vad.in(true);
  // CONT has released eleven non-speech frames and four speech frames (the
  // newest waits for its right neighbour); DUR lets the run through at its
  // third frame; START turns the three frames before it into speech and
  // still holds the newest one.
  EXPECT_EQ(text(drain(vad)),
            "00000000"
            "111111");
}

TEST(VadTest, FlushAndResetStartCleanStreams) {
  std::mt19937 rng(13);
  const Bits a = random_bits(50, 0.7, rng);
  const Bits b = random_bits(30, 0.7, rng);
  const int p[5] = {1, 3, 2, 2, 2};
  const std::string want_a = text(chain_reference(a, p));
  const std::string want_b = text(chain_reference(b, p));

  VAD vad({p[0], p[1], p[2], p[3], p[4]});
  for (bool x : a) vad.in(x);
  vad.flush();
  for (bool x : b) vad.in(x);
  vad.flush();
  EXPECT_EQ(text(drain(vad)), want_a + want_b);

  // reset drops what the stages hold but keeps the decisions already made.
  for (bool x : a) vad.in(x);
  const int made = vad.outnum();
  const std::string before_reset = text(drain(vad));
  vad.reset();
  EXPECT_EQ(vad.outnum(), 0);
  EXPECT_EQ(before_reset, want_a.substr(0, made));
  for (bool x : b) vad.in(x);
  vad.flush();
  EXPECT_EQ(text(drain(vad)), want_b);
  EXPECT_THROW(vad.out(), std::out_of_range);
}

TEST(VadTest, ResetKeepsQueuedFinalDecisions) {
  VAD vad({0, 0, 0, 0, 0});
  vad.in(true);
  vad.in(false);
  vad.reset();
  EXPECT_EQ(text(drain(vad)), "10");
}

}  // namespace
