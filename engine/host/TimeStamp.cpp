/*
 * Keeps the first and the latest clock reading on each side of a stream, and prints them on eof or
 * a text result, measured from the first input. A reading of -1 means none has been taken yet,
 * which is how a stream's first record is told from later ones.
 */
#include "TimeStamp.h"

#include <cstdio>

#include "QIROevent2.h"

namespace {

// Records are 10 ms long, so the audio lasts count / 100 seconds.
constexpr double kRecordsPerSecond = 1000.0 / 10.0;

double Seconds(std::clock_t ticks) { return static_cast<double>(ticks) / CLOCKS_PER_SEC; }

}  // namespace

void TimeStamp::SetInputTime() {
  ++inputCount_;
  const std::clock_t now = clock_();
  if (firstInput_ == -1) {
    firstInput_ = now;
  } else {
    lastInput_ = now;
  }
}

void TimeStamp::SetOutputTime(int type) {
  if (type == EPV_DATA) {
    const std::clock_t now = clock_();
    if (firstOutput_ == -1) {
      firstOutput_ = now;
    } else {
      lastOutput_ = now;
    }
  } else if (type == EPV_EOF) {
    PrintTimeStamp();
  }
}

void TimeStamp::SetOutputTime() {
  // One reading serves as both first and last output, so the report shows the two times equal.
  firstOutput_ = lastOutput_ = clock_();
  PrintTimeStamp();
}

void TimeStamp::PrintTimeStamp() {
  const double lastInput = Seconds(lastInput_ - firstInput_);
  const double firstOutput = Seconds(firstOutput_ - firstInput_);
  const double lastOutput = Seconds(lastOutput_ - firstInput_);
  const double diff = Seconds(lastOutput_ - lastInput_);
  // A stream without input records has no real-time factor; report 0.
  const double rtf = inputCount_ > 0 ? lastOutput * kRecordsPerSecond / inputCount_ : 0.0;
  std::fprintf(stderr,
               "TIMESTAMP FirstInputTime=%f LastInputTime=%f FirstOutputTime=%f "
               "LastOutputTime=%f DiffTime=%f\n",
               0.0, lastInput, firstOutput, lastOutput, diff);
  std::fprintf(stderr, "RTF = %f\n", rtf);
  std::fflush(stderr);
  // Without this reset the next stream would still be measured from the old first input, and its
  // factor divided by the records of both.
  firstInput_ = lastInput_ = firstOutput_ = lastOutput_ = -1;
  inputCount_ = 0;
}
