/*
 * Checks the printed report against exact text by driving the timer from a settable tick count
 * instead of the processor clock. Each test captures standard error around the calls that should
 * or should not print. The expected seconds assume 1000000 ticks per second, as on POSIX systems.
 */
#include "TimeStamp.h"

#include <gtest/gtest.h>

#include <string>

#include "QIROevent2.h"

namespace {

std::clock_t fakeNow = 0;
std::clock_t FakeClock() { return fakeNow; }

TEST(TimeStampTest, ReportsTimesFromFirstInputAndRealTimeFactorAtEof) {
  TimeStamp stamp(FakeClock);
  testing::internal::CaptureStderr();
  // The middle reading is overwritten by the third, so the last input is (2000000 - 1000000)
  // ticks, or 1 s.
  for (std::clock_t t : {1000000, 1500000, 2000000}) {
    fakeNow = t;
    stamp.SetInputTime();
  }
  fakeNow = 1200000;
  stamp.SetOutputTime(EPV_DATA);
  fakeNow = 2500000;
  stamp.SetOutputTime(EPV_DATA);
  // These marks neither take a reading nor print, so the captured text stays empty.
  for (int type : {EPV_START, EPV_END, EPV_TOF}) stamp.SetOutputTime(type);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  testing::internal::CaptureStderr();
  stamp.SetOutputTime(EPV_EOF);
  // 3 records of 10 ms took 1.5 s from first input to last output.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "TIMESTAMP FirstInputTime=0.000000 LastInputTime=1.000000 FirstOutputTime=0.200000 "
            "LastOutputTime=1.500000 DiffTime=0.500000\n"
            "RTF = 50.000000\n");
}

TEST(TimeStampTest, EachReportStartsANewStream) {
  TimeStamp stamp(FakeClock);
  fakeNow = 10;
  stamp.SetInputTime();
  testing::internal::CaptureStderr();
  // Clears the reading at tick 10; if it survived, the next report's times would be about 3 s
  // larger.
  stamp.PrintTimeStamp();
  testing::internal::GetCapturedStderr();

  fakeNow = 3000000;
  stamp.SetInputTime();
  fakeNow = 3100000;
  stamp.SetInputTime();
  stamp.SetOutputTime(EPV_DATA);
  // The last output comes 0.2 s after the first input: 0.2 * 100 / 2 records = 10.
  fakeNow = 3200000;
  stamp.SetOutputTime(EPV_DATA);
  testing::internal::CaptureStderr();
  stamp.SetOutputTime(EPV_EOF);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "TIMESTAMP FirstInputTime=0.000000 LastInputTime=0.100000 FirstOutputTime=0.100000 "
            "LastOutputTime=0.200000 DiffTime=0.100000\n"
            "RTF = 10.000000\n");
}

TEST(TimeStampTest, StreamWithoutInputReportsZeroRealTimeFactor) {
  TimeStamp stamp(FakeClock);
  testing::internal::CaptureStderr();
  stamp.SetOutputTime(EPV_EOF);
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("\nRTF = 0.000000\n"), std::string::npos) << report;
}

}  // namespace
