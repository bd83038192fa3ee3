// What the bridge writes to its ROS node, taken apart without any ROS type:
// frame-sync records on standard output, log lines on standard error.
#ifndef BREVAN_ROS_BRIDGE_STREAMS_H
#define BREVAN_ROS_BRIDGE_STREAMS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brevan_ros {

// Record kinds of the frame-sync stream.
enum RecordKind : int32_t { kData = 0, kStart = 1, kEnd = 2, kTof = 9, kEof = 10 };

constexpr size_t kSamplesPerRecord = 160;
constexpr size_t kRecordSize = 4 + 2 * kSamplesPerRecord;

struct Record {
  int32_t kind = kData;
  std::vector<int16_t> samples;
};

// Cuts the bridge's standard output (records of 324 bytes, least significant
// byte first, no separators) into records; a record split across reads is kept
// until its rest arrives.
class RecordSplitter {
 public:
  void feed(const char* data, size_t size, std::vector<Record>& out);
  size_t pendingBytes() const { return pending_.size(); }

 private:
  std::vector<unsigned char> pending_;
};

// Joins the data records between a start and an end mark into utterances.
class UtteranceCutter {
 public:
  enum class Step {
    kNone,       // nothing to report (data, tof, eof, or an end without a start)
    kStarted,    // a start mark: an utterance is open
    kRestarted,  // a start mark while one was open: the open one had no end and is dropped
    kFinished,   // an end mark: `finished()` holds the utterance's samples
  };

  Step take(const Record& record);
  // Drops the open utterance, if any; true when one was open.
  bool abandon();

  bool isOpen() const { return open_; }
  // Samples of the utterance closed by the last kFinished step (moved out by the caller).
  std::vector<int16_t>& finished() { return finished_; }
  // Samples the last kRestarted step or `abandon` dropped.
  size_t droppedSamples() const { return dropped_; }

 private:
  bool open_ = false;
  std::vector<int16_t> current_;
  std::vector<int16_t> finished_;
  size_t dropped_ = 0;
};

enum class LogLevel { kDebug, kInfo, kWarn, kError };

struct LogLine {
  LogLevel level = LogLevel::kInfo;
  std::string text;  // without the bridge's time stamp and level
};

// The level of one line of the bridge's standard error: its log lines carry
// their level ("- 14:03:27.045 WARNING: text"); its other lines (error texts,
// the engines' messages) are errors when they say so, otherwise information.
LogLine classifyLogLine(const std::string& line);

// Cuts the bridge's standard error into lines. "Connecting to Server ... " is
// written without a line end before each connection attempt, in one piece, and
// the engines write to the same pipe in pieces of lines: wherever it stands, it
// becomes a line of its own at once.
class LogSplitter {
 public:
  static const char* const kConnecting;  // the attempt's text, as written
  static constexpr size_t kMaxLine = 64 * 1024;  // a longer run without a line end is cut here

  void feed(const char* data, size_t size, std::vector<std::string>& out);
  // The unfinished last line, if any (at the end of the stream).
  void flush(std::vector<std::string>& out);

 private:
  void takeConnecting(std::vector<std::string>& out);
  std::string pending_;
};

}  // namespace brevan_ros

#endif
