#ifndef KAVREL_ENGINE_TIMESTAMP_H_
#define KAVREL_ENGINE_TIMESTAMP_H_

#include <ctime>

// Processor-clock readings of a stream's first and last input and output
// records, reported with the real-time factor when the stream's eof reaches
// the output.
class TimeStamp {
 public:
  using Clock = std::clock_t (*)();

  explicit TimeStamp(Clock clock = std::clock) : clock_(clock) {}
  virtual ~TimeStamp() = default;

  // One more input data record.
  void SetInputTime();
  // An event of this type reached the output: data records are timed, eof
  // prints the report.
  void SetOutputTime(int type);
  // A text result reached the output.
  void SetOutputTime();
  // Writes the TIMESTAMP and RTF lines to standard error and forgets the stream.
  void PrintTimeStamp();

 private:
  Clock clock_;
  std::clock_t firstInput_ = -1;
  std::clock_t lastInput_ = -1;
  std::clock_t firstOutput_ = -1;
  std::clock_t lastOutput_ = -1;
  int inputCount_ = 0;
};

#endif  // KAVREL_ENGINE_TIMESTAMP_H_
