/*
 * Turns the raw bytes of the bridge's streams into records, utterances and log lines.
 * RecordSplitter and LogSplitter accept chunks cut at any point and hold an incomplete tail in
 * pending_ until more arrives. Records go on to UtteranceCutter, which gathers samples between a
 * start and an end and tells by its Step what each record changed. classifyLogLine works on one
 * complete line and keeps no state between calls.
 */
#include "BridgeStreams.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <regex>

namespace brevan_ros {

namespace {

// The casts come before the shifts, as a byte of 0x80 or more shifted by 24 would overflow an int.
int32_t littleInt32(const unsigned char* p) {
  const uint32_t value = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  return static_cast<int32_t>(value);
}

// The bytes FE FF form 0xFFFE, which as a signed 16-bit value is -2.
int16_t littleInt16(const unsigned char* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}

// The lambda takes unsigned char because tolower is undefined for negative char values, such as
// non-ASCII bytes where char is signed.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

void RecordSplitter::feed(const char* data, size_t size, std::vector<Record>& out) {
  pending_.insert(pending_.end(), reinterpret_cast<const unsigned char*>(data),
                  reinterpret_cast<const unsigned char*>(data) + size);
  size_t offset = 0;
  // One chunk may complete several records or none. The loop reads 4 + 2 x kSamplesPerRecord bytes
  // from p, which kRecordSize must cover.
  for (; pending_.size() - offset >= kRecordSize; offset += kRecordSize) {
    const unsigned char* p = pending_.data() + offset;
    Record record;
    record.kind = littleInt32(p);
    record.samples.resize(kSamplesPerRecord);
    for (size_t i = 0; i < kSamplesPerRecord; ++i) {
      record.samples[i] = littleInt16(p + 4 + 2 * i);
    }
    out.push_back(std::move(record));
  }
  // Erased once after the loop, so the remaining bytes move only once however many records were
  // taken.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(offset));
}

UtteranceCutter::Step UtteranceCutter::take(const Record& record) {
  switch (record.kind) {
    case kStart: {
      // A start while an utterance is open discards its samples and leaves their number in
      // dropped_; a normal start sets dropped_ to 0.
      const bool was_open = open_;
      dropped_ = was_open ? current_.size() : 0;
      current_.clear();
      open_ = true;
      return was_open ? Step::kRestarted : Step::kStarted;
    }
    case kData:
      // Samples outside an utterance are ignored.
      if (open_) {
        current_.insert(current_.end(), record.samples.begin(), record.samples.end());
      }
      return Step::kNone;
    case kEnd:
      if (!open_) {
        return Step::kNone;
      }
      open_ = false;
      // The previous finished utterance is replaced, so it has to be used before the next end
      // record is taken.
      finished_.swap(current_);
      current_.clear();
      return Step::kFinished;
    default:
      return Step::kNone;
  }
}

// Drops an open utterance without finishing it. With none open, dropped_ keeps its earlier value.
bool UtteranceCutter::abandon() {
  if (!open_) {
    return false;
  }
  dropped_ = current_.size();
  current_.clear();
  open_ = false;
  return true;
}

LogLine classifyLogLine(const std::string& line) {
  // "- HH:MM:SS.mmm LEVEL: " then, for DEBUG1 to DEBUG4, one tab per level above DEBUG.
  static const std::regex log_line(
      R"(^- \S+ (ERROR|WARNING|INFO|DEBUG[1-4]?): \t*(.*)$)");
  std::smatch match;
  if (std::regex_match(line, match, log_line)) {
    const std::string level = match[1];
    LogLine result;
    result.text = match[2];
    if (level == "ERROR") {
      result.level = LogLevel::kError;
    } else if (level == "WARNING") {
      result.level = LogLevel::kWarn;
    } else if (level == "INFO") {
      result.level = LogLevel::kInfo;
    } else {
      result.level = LogLevel::kDebug;
    }
    return result;
  }
  LogLine result;
  result.text = line;
  const std::string folded = lower(line);
  static const char* const error_words[] = {"error", "fatal", "invalid", "can not", "cannot",
                                            "failed"};
  // Lines without the prefix are judged by their words, errors first: "Warning: open failed"
  // counts as an error. With no such word the level stays as LogLine initialises it.
  const bool is_error = std::any_of(std::begin(error_words), std::end(error_words),
                                    [&](const char* word) {
                                      return folded.find(word) != std::string::npos;
                                    });
  if (is_error) {
    result.level = LogLevel::kError;
  } else if (folded.find("warning") != std::string::npos) {
    result.level = LogLevel::kWarn;
  }
  return result;
}

const char* const LogSplitter::kConnecting = "Connecting to Server ... ";

// The attempt text ends in a space rather than a newline, so waiting for a line end would hold it
// back. It is cut out wherever it stands and passed on without that space; a half-received one
// waits in pending_.
void LogSplitter::takeConnecting(std::vector<std::string>& out) {
  const std::string attempt = kConnecting;
  for (size_t at; (at = pending_.find(attempt)) != std::string::npos;) {
    out.push_back(attempt.substr(0, attempt.size() - 1));
    pending_.erase(at, attempt.size());
  }
}

void LogSplitter::feed(const char* data, size_t size, std::vector<std::string>& out) {
  pending_.append(data, size);
  takeConnecting(out);
  for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
    out.push_back(pending_.substr(0, end));
    pending_.erase(0, end + 1);
  }
  // An unterminated run is cut into pieces of kMaxLine, which keeps pending_ below that size
  // between calls. Lines that have their newline were already taken whole.
  while (pending_.size() >= kMaxLine) {
    out.push_back(pending_.substr(0, kMaxLine));
    pending_.erase(0, kMaxLine);
  }
}

// For the end of the stream, when a last line without a newline would otherwise be lost.
void LogSplitter::flush(std::vector<std::string>& out) {
  if (!pending_.empty()) {
    out.push_back(pending_);
    pending_.clear();
  }
}

}  // namespace brevan_ros
