#include "noise_tracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "AllocationCounter.h"

namespace {

constexpr int kChannels = 20;
constexpr double kDb = 0.2302585092994046;  // nats of power in one dB

// Log filter-bank frames of noise: per channel a level in nats plus the
// scatter of the power of a mel band four FFT bins wide, seeded.
class NoiseFrames {
 public:
  explicit NoiseFrames(unsigned seed) : rng_(seed) {}
  std::vector<double> next(double level) {
    std::vector<double> frame(kChannels);
    for (int i = 0; i < kChannels; ++i) frame[i] = level + i * 0.1 + std::log(band_(rng_));
    return frame;
  }
  // The log-mean level of next(level), as the initial estimate would see it.
  static std::vector<double> start(double level) {
    std::vector<double> noise(kChannels);
    // The mean of ln of a mean of four unit exponentials: digamma(4) - ln 4.
    for (int i = 0; i < kChannels; ++i) noise[i] = level + i * 0.1 - 0.1301516;
    return noise;
  }

 private:
  std::mt19937 rng_;
  std::gamma_distribution<double> band_{4.0, 0.25};
};

double mean_offset(const NoiseTracker& tracker, const std::vector<double>& want) {
  double sum = 0.0;
  for (int i = 0; i < kChannels; ++i) sum += tracker.noise()[i] - want[i];
  return sum / kChannels;
}

TEST(NoiseTrackerTest, RejectsEmptyShapes) {
  EXPECT_THROW(NoiseTracker(0, 10), std::invalid_argument);
  EXPECT_THROW(NoiseTracker(kChannels, 0), std::invalid_argument);
  NoiseTracker tracker(kChannels, 1);
  EXPECT_EQ(tracker.get_channels(), kChannels);
  EXPECT_EQ(tracker.get_interval(), 1);
}

// Steady noise at the level it started from moves the estimate by a fraction of a dB and asks
// for no rebuild; nothing is allocated per frame.
TEST(NoiseTrackerTest, SteadyNoiseKeepsTheEstimateAndAsksForNothing) {
  NoiseFrames frames(1);
  NoiseTracker tracker(kChannels, 20);
  const std::vector<double> start = NoiseFrames::start(10.0);
  tracker.start(start.data());
  std::vector<std::vector<double>> stream;
  for (int t = 0; t < 1000; ++t) stream.push_back(frames.next(10.0));
  int rebuilds = 0;
  const long before = HeapAllocations();
  for (const auto& f : stream) rebuilds += tracker.update(f.data());
  EXPECT_EQ(HeapAllocations() - before, 0);
  EXPECT_EQ(rebuilds, 0);
  EXPECT_LT(std::fabs(mean_offset(tracker, start)), 0.5 * kDb);
}

// Noise that rises or falls by 10 dB is followed to within 1 dB in 12 s, with
// rebuilds never closer together than the interval and none once the estimate has settled.
TEST(NoiseTrackerTest, FollowsALevelChangeAtABoundedRebuildRate) {
  for (double step_db : {10.0, -10.0}) {
    SCOPED_TRACE(step_db);
    NoiseFrames frames(2);
    NoiseTracker tracker(kChannels, 25);
    const std::vector<double> start = NoiseFrames::start(10.0);
    tracker.start(start.data());
    for (int t = 0; t < 100; ++t) tracker.update(frames.next(10.0).data());
    const double level = 10.0 + step_db * kDb;
    int last = -1000;
    int rebuilds = 0;
    for (int t = 0; t < 1200; ++t) {
      if (tracker.update(frames.next(level).data())) {
        EXPECT_GE(t - last, 25);
        last = t;
        ++rebuilds;
      }
    }
    EXPECT_GE(rebuilds, 1);
    EXPECT_LT(std::fabs(mean_offset(tracker, NoiseFrames::start(level))), 1.0 * kDb);
    for (int t = 0; t < 300; ++t) EXPECT_FALSE(tracker.update(frames.next(level).data()));
  }
}

// Utterances 20 dB above the noise (3 s each, 0.3 s apart) and single knocks 30 dB above it
// are not noise: the estimate stays within 1.5 dB, and speech presence is high inside an
// utterance and low after the noise has come back.
TEST(NoiseTrackerTest, HoldsThroughSpeechAndImpulses) {
  NoiseFrames frames(3);
  NoiseTracker tracker(kChannels, 20);
  const std::vector<double> start = NoiseFrames::start(10.0);
  tracker.start(start.data());
  for (int t = 0; t < 100; ++t) tracker.update(frames.next(10.0).data());
  for (int utterance = 0; utterance < 3; ++utterance) {
    for (int t = 0; t < 300; ++t) tracker.update(frames.next(10.0 + 20.0 * kDb).data());
    EXPECT_GT(tracker.speech_presence(kChannels / 2), 0.9);
    EXPECT_GT(tracker.frame_speech_presence(), 0.9);
    for (int t = 0; t < 30; ++t) tracker.update(frames.next(10.0).data());
  }
  EXPECT_LT(std::fabs(mean_offset(tracker, start)), 1.5 * kDb);
  for (int t = 0; t < 600; ++t) {
    tracker.update(frames.next(t % 50 == 0 ? 10.0 + 30.0 * kDb : 10.0).data());
  }
  EXPECT_LT(std::fabs(mean_offset(tracker, start)), 1.0 * kDb);
  EXPECT_LT(tracker.speech_presence(kChannels / 2), 0.5);
}

// A new start forgets what was tracked.
TEST(NoiseTrackerTest, StartResetsTheEstimate) {
  NoiseFrames frames(4);
  NoiseTracker tracker(kChannels, 10);
  std::vector<double> start = NoiseFrames::start(10.0);
  tracker.start(start.data());
  for (int t = 0; t < 500; ++t) tracker.update(frames.next(12.0).data());
  start = NoiseFrames::start(5.0);
  tracker.start(start.data());
  for (int i = 0; i < kChannels; ++i) EXPECT_EQ(tracker.noise()[i], start[i]);
  EXPECT_EQ(tracker.speech_presence(0), 0.0);
}

}  // namespace
