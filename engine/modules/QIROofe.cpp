/*
 * Gathers the samples of an utterance, pipes them as a wave file through a shell command and sends
 * the feature lines it prints on as float records. Execute drives it: data events append to
 * samples_, and the end event runs EndUtterance, which calls qiro_outer_feat to fill a list of
 * frames and then send_feat to put them. Within qiro_outer_feat, popen2 starts the command,
 * Exchange moves bytes both ways, and TakeOutput and TakeLine turn the output into frames.
 * ReadConfigFile has to run before utterances that depend on configured values, because dim_ fixes
 * both the record size and the number of values written to each record.
 */
#include "QIROofe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "ChildProcess.h"
#include "ModuleEvents.h"
#include "RecordLayout.h"
#include "WavHeader.h"

namespace {

constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kWriteChunk = 65536;

// A decimal integer as atoi reads it, held to the range of an int.
int ParseInt(const std::string& text) {
  // Text without a leading number gives 0, which leaves BlockSize and dim as they were but
  // switches the time limit off. "99999999999" ends as INT_MAX, which the size check in TakeKey
  // then refuses.
  const long value = std::strtol(text.c_str(), nullptr, 10);
  return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

// Ignores SIGPIPE while it lives, so that a command that stops reading makes the write fail
// instead of ending the engine.
class SigpipeIgnored {
 public:
  SigpipeIgnored() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previous_);
  }
  ~SigpipeIgnored() { sigaction(SIGPIPE, &previous_, nullptr); }
  SigpipeIgnored(const SigpipeIgnored&) = delete;
  SigpipeIgnored& operator=(const SigpipeIgnored&) = delete;

 private:
  struct sigaction previous_ = {};
};

}  // namespace

QIROofe::QIROofe(QIROevent2* events, QIROoptions* options, int outputAddress)
    : HostedModule(events, options, outputAddress) {
  // Keeps the record size equal to dim_ even before a settings file is read.
  pool_.Make(dim_, 0);
}

QIROofe::~QIROofe() = default;

int QIROofe::Initialize(int argc, char** argv) {
  ClearSamples();
  if (argc != 2 || argv == nullptr || argv[1] == nullptr) return -1;
  // The path is everything after the first "=", so that a path holding "=" stays whole.
  const std::string argument = argv[1];
  // "-config=/a=b" gives the path "/a=b". The text before the "=" is not checked, and an argument
  // without "=" gives an empty path.
  const std::size_t equals = argument.find('=');
  return ReadConfigFile(equals == std::string::npos ? std::string() : argument.substr(equals + 1));
}

int QIROofe::ReadConfigFile(const std::string& path) {
  std::ifstream file(path);
  if (!file) {
    std::fprintf(stderr, "ERR: [QIROofe] file open error[%s]\n", path.c_str());
    return -1;
  }
  std::string line;
  std::vector<std::string> names;
  while (std::getline(file, line)) {
    DelStartSpace(line);
    const std::size_t equals = line.find('=');
    // Only the part before the first "=" is split at ":", so a value may hold both characters:
    // "QIROofe:Command=x a=b:c" gives the key "Command" and the value "x a=b:c".
    const std::string name = line.substr(0, equals);
    if (line.empty() || name[0] == '#') continue;
    // The name must have exactly two fields, so lines for other modules and names with a second
    // ":" are passed over silently.
    if (SplitString(&names, name, ":") != 2 || names[0] != "QIROofe") continue;
    if (equals == std::string::npos) {
      std::fprintf(stderr, "ERR: [QIROofe] no value for key[%s]\n", names[1].c_str());
      continue;
    }
    if (!TakeKey(names[1], line.substr(equals + 1))) return -1;
  }
  // Records are made as utterances need them, at the dimension read.
  pool_.Make(dim_, 0);
  return 0;
}

bool QIROofe::TakeKey(const std::string& key, const std::string& value) {
  if (key == "BlockSize" || key == "dim") {
    const int n = ParseInt(value);
    if (n > kMaxRecordElements) {
      std::fprintf(stderr, "ERR: [QIROofe] value out of range for key[%s]\n", key.c_str());
      return false;
    }
    // Zero or a negative number keeps the current size, so both sizes stay between 1 and
    // kMaxRecordElements.
    if (n > 0) (key == "dim" ? dim_ : blockSize_) = n;
  } else if (key == "Command") {
    command_ = value;
  } else if (key == "Timeout") {
    timeout_ = std::max(ParseInt(value), 0);
  } else if (key == "Timeout_cmd") {
    timeoutCommand_ = value;
  } else if (key == "_debug") {
    debug_ = ParseInt(value);
  }
  return true;
}

void QIROofe::GetDataParam(int* inType, int* inDim, int* outType, int* outDim) const {
  *inType = record::kTypeShort;
  *inDim = blockSize_;
  *outType = record::kTypeFloat;
  *outDim = dim_;
}

void QIROofe::Terminate(int /*unused*/) {}

void QIROofe::Execute(int /*address*/, QIRO_Event* event) {
  // Each call starts again at the first output record, so GetLocalEvent reuses the pool instead of
  // growing it with every utterance.
  pool_.Rewind();
  if (event == nullptr) return;
  switch (event->value) {
    case EPV_DATA:
      if (const QIRO_Event* record = DataRecord(*event)) AppendSamples(*record);
      break;
    case EPV_END:
      EndUtterance();
      break;
    case EPV_TOF:
      ClearSamples();
      break;
  }
  // Comes after the switch so that the frames put by EndUtterance reach the next stage ahead of
  // the end mark.
  PassOn(event->value);
}

void QIROofe::AppendSamples(const QIRO_Event& record) {
  if (blockSize_ <= 0 || record.value <= 0) return;
  // Never more than the record holds.
  std::size_t count = static_cast<std::size_t>(std::min(blockSize_, record.value));
  // Cannot wrap below zero, because count is cut to room before every insert and samples_
  // therefore never exceeds the cap.
  const std::size_t room = kMaxUtteranceSamples - samples_.size();
  if (count > room) {
    if (!samplesDropped_) {
      std::fprintf(stderr, "ERR: [QIROofe] wav input over %zu samples, the rest dropped\n",
                   kMaxUtteranceSamples);
      samplesDropped_ = true;
    }
    count = room;
  }
  // Grow by doubling, but never past the cap.
  if (samples_.size() + count > samples_.capacity()) {
    // From a full capacity of 160, another 160 samples reserve 320. From a full 5242880, doubling
    // would ask for 10485760, so the cap of 9600000 is reserved instead. That is still enough,
    // since count was already cut to the room left.
    samples_.reserve(
        std::min(kMaxUtteranceSamples, std::max(samples_.capacity() * 2, samples_.size() + count)));
  }
  const short* first = static_cast<const short*>(record.data);
  samples_.insert(samples_.end(), first, first + count);
}

void QIROofe::ClearSamples() {
  samples_.clear();
  samplesDropped_ = false;
}

void QIROofe::EndUtterance() {
  if (samples_.empty()) {
    std::fputs("ERR: [QIROofe] no wav input\n", stderr);
  } else {
    Frames features;
    qiro_outer_feat(features);
    if (Debug()) {
      std::fprintf(stderr, "INFO: [QIROofe] wave_sample_length: %zu\n", samples_.size());
      std::fprintf(stderr, "INFO: [QIROofe] feat_size: %zu\n", features.size());
    }
    // The result code of qiro_outer_feat is not needed here: a failed start and a failed write
    // both leave features empty.
    if (features.empty()) {
      std::fputs("ERR: [QIROofe] no feature input\n", stderr);
    } else if (send_feat(features) != 0) {
      std::fputs("ERR: [QIROofe] event send error\n", stderr);
    }
  }
  // Runs on every path, so a failed utterance leaves no samples to the next one and the
  // dropped-samples message can appear again.
  ClearSamples();
}

std::string QIROofe::CommandLine() const {
  // With the default settings the result is "/usr/bin/timeout 3 /bin/echo"; a Timeout of 900 is
  // lowered to 300.
  const int limit = std::min(timeout_, kMaxTimeout);
  if (limit <= 0) return command_;
  return timeoutCommand_ + " " + std::to_string(limit) + " " + command_;
}

const std::array<unsigned char, record::kWavHeaderSize>& QIROofe::WaveHeader(std::size_t samples) {
  // The cap on samples keeps the byte count at 19200000 or less, well inside 32 bits.
  header_ = record::WavHeader(static_cast<std::uint32_t>(samples * sizeof(short)));
  return header_;
}

int QIROofe::qiro_outer_feat(Frames& features) {
  features.clear();
  const std::string commandLine = CommandLine();
  // Must be in place before the first write and last until Exchange returns; the earlier signal
  // action comes back when this function is left.
  SigpipeIgnored sigpipeIgnored;
  int readFd = -1;
  int writeFd = -1;
  const int pid = popen2(commandLine.c_str(), &readFd, &writeFd);
  if (pid < 0) {
    std::fputs("ERR: [QIROofe] popen2 error\n", stderr);
    return -1;
  }
  const bool written = Exchange(readFd, writeFd, features);
  if (!written) {
    std::fputs("ERR: [QIROofe] popen2 write error\n", stderr);
    // Frames read before the failure are dropped too, as they may come from only part of the
    // utterance.
    features.clear();
  }
  // Waits only after Exchange has closed both pipe ends. A command still reading its input would
  // otherwise never see it end, and this wait would not return.
  process::WaitForExit(pid);
  return written ? static_cast<int>(features.size()) : -2;
}

int QIROofe::popen2(const char* command, int* readFd, int* writeFd) {
  const bool debug = Debug();
  process::SpawnOptions options;
  options.searchPath = true;  // "sh" as a shell finds it
  if (debug) {
    // The captured pointer belongs to the caller's string, which outlives the spawn call.
    options.beforeExec = [command] {
      std::fprintf(stderr, "INFO: [QIROofe::popen2] cmd=\"%s %s\"\n", "sh", command);
    };
    options.onFailure = [](process::ChildFailure step, int error) {
      if (step != process::ChildFailure::kExec) return;
      std::fprintf(stderr, "ERR: [QIROofe::popen2] no.4 \"%s\"(%d)\n", std::strerror(error), error);
    };
  }
  process::PipedChild child;
  const char* failure = nullptr;
  switch (process::SpawnPiped({"sh", "-c", command}, options, &child)) {
    case process::SpawnFailure::kNone:
      *writeFd = child.toChild;
      *readFd = child.fromChild;
      return child.pid;
    case process::SpawnFailure::kInputPipe:
      failure = "no.1";
      break;
    case process::SpawnFailure::kOutputPipe:
      failure = "no.2";
      break;
    case process::SpawnFailure::kFork:
      failure = "no.3";
      break;
  }
  if (debug) std::fprintf(stderr, "ERR: [QIROofe::popen2] %s\n", failure);
  return -1;
}

bool QIROofe::Exchange(int readFd, int writeFd, Frames& features) {
  // Clears what the previous command left, such as an unfinished last line, which would otherwise
  // be joined to the first line of this output.
  line_.clear();
  lineTooLong_ = false;
  framesDropped_ = false;
  WaveHeader(samples_.size());
  const auto* samples = reinterpret_cast<const unsigned char*>(samples_.data());
  const std::size_t total = record::kWavHeaderSize + samples_.size() * sizeof(short);
  std::size_t sent = 0;
  bool written = true;
  // Writes must not block: the command may be waiting for its output to be read.
  fcntl(writeFd, F_SETFL, fcntl(writeFd, F_GETFL) | O_NONBLOCK);

  char chunk[kReadChunk];
  // Reading goes on after the last sample is written, since a command may print its features only
  // once its input has ended.
  while (readFd >= 0 || writeFd >= 0) {
    pollfd waits[2];
    nfds_t count = 0;
    if (readFd >= 0) waits[count++] = {readFd, POLLIN, 0};
    if (writeFd >= 0) waits[count++] = {writeFd, POLLOUT, 0};
    if (poll(waits, count, -1) < 0) {
      if (errno == EINTR) continue;
      // If poll fails after all the data was written, the frames read so far still count; with
      // data left to write, the exchange has failed.
      written = writeFd < 0;
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      // Any reported condition leads to the read or write, hang-up and error included, so that the
      // call itself reveals the end of output or a broken pipe.
      if (waits[i].revents == 0) continue;
      if (waits[i].fd == readFd) {
        const ssize_t got = read(readFd, chunk, sizeof chunk);
        if (got > 0) {
          TakeOutput(chunk, static_cast<std::size_t>(got), features);
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
          process::CloseIfOpen(readFd);  // the output has ended; a last unfinished line is not used
        }
        continue;
      }
      // sent counts through the header and the samples as one stream. For 160 samples total is 44
      // + 320 = 364: the first write offers the 44 header bytes, the next offers the samples from
      // offset 0. A partial write moves sent by what was taken, and the rest follows in a later
      // round.
      const std::size_t size = std::min(total - sent, kWriteChunk);
      const unsigned char* from = sent < record::kWavHeaderSize
                                      ? header_.data() + sent
                                      : samples + (sent - record::kWavHeaderSize);
      const ssize_t put = write(
          writeFd, from,
          sent < record::kWavHeaderSize ? std::min(size, record::kWavHeaderSize - sent) : size);
      if (put > 0) {
        sent += static_cast<std::size_t>(put);
        // Closing at once gives the command its end of input, which it may need before it prints
        // anything.
        if (sent == total) process::CloseIfOpen(writeFd);
      } else if (put < 0 && errno != EINTR && errno != EAGAIN) {
        written = false;
        break;
      }
    }
    if (!written) break;
  }
  process::CloseIfOpen(readFd);
  process::CloseIfOpen(writeFd);
  return written;
}

void QIROofe::TakeOutput(const char* text, std::size_t size, Frames& features) {
  for (std::size_t i = 0; i < size; ++i) {
    const char c = text[i];
    // Either character ends a line, so "\r\n" yields an extra empty line, from which
    // get_1framefeat makes no frame. Text without an end stays in line_ for the next chunk.
    if (c == '\n' || c == '\r') {
      TakeLine(features);
    } else if (line_.size() < kMaxLineLength) {
      line_.push_back(c);
    } else {
      lineTooLong_ = true;
    }
  }
}

void QIROofe::TakeLine(Frames& features) {
  // The flag is taken and reset first, so that one overlong line does not cause the next to be
  // dropped.
  const bool tooLong = lineTooLong_;
  lineTooLong_ = false;
  if (tooLong) {
    std::fprintf(stderr, "ERR: [QIROofe] feature line over %zu bytes dropped\n", kMaxLineLength);
  } else if (features.size() >= kMaxFrames) {
    if (!framesDropped_) {
      std::fprintf(stderr, "ERR: [QIROofe] more than %zu feature lines, the rest dropped\n",
                   kMaxFrames);
      framesDropped_ = true;
    }
  } else {
    Frame frame = get_1framefeat(line_);
    if (!frame.empty()) {
      // Only dim values of a frame are ever sent.
      if (frame.size() > static_cast<std::size_t>(dim_)) frame.resize(dim_);
      features.push_back(std::move(frame));
    }
  }
  line_.clear();
}

int QIROofe::send_feat(const Frames& features) {
  for (const Frame& frame : features) {
    // When no record can be had, the frames already put stay sent and only the remaining ones are
    // lost.
    QIRO_Event* record = GetLocalEvent();
    if (record == nullptr) return -1;
    // A short line leaves zeros in the values it does not give.
    float* values = static_cast<float*>(record->data);
    const std::size_t given = std::min(frame.size(), static_cast<std::size_t>(dim_));
    std::copy_n(frame.begin(), given, values);
    std::fill(values + given, values + dim_, 0.0f);
    PutData(record);
  }
  return 0;
}

QIROofe::Frame QIROofe::get_1framefeat(const std::string& line) {
  std::vector<std::string> fields;
  SplitString(&fields, line, " \t");
  Frame values;
  // SplitString returns at least one field, even for an empty line, so the first can be read
  // unchecked. A line that starts with a blank has an empty first field and gives no frame.
  if (fields[0] != "FF") return values;
  for (std::size_t i = 1; i < fields.size(); ++i) {
    float value = 0;
    // Empty fields from repeated blanks fail here as well. "FF  1.5 x 2" gives {1.5, 2}: a skipped
    // field leaves no gap, so later values move forward.
    if (std::sscanf(fields[i].c_str(), "%f", &value) == 1) values.push_back(value);
  }
  return values;
}

int QIROofe::SplitString(std::vector<std::string>* out, const std::string& text,
                         const std::string& separators) {
  out->clear();
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = text.find_first_of(separators, begin);
    // At the last field end is npos, and the oversized length makes substr take the rest of the
    // text. "a::b" gives "a", "" and "b"; a separator at the very end gives a final empty field.
    out->push_back(text.substr(begin, end - begin));
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return static_cast<int>(out->size());
}

// For text of blanks only the search gives npos, which erases everything, and ReadConfigFile then
// skips the line as empty.
void QIROofe::DelStartSpace(std::string& text) { text.erase(0, text.find_first_not_of(" \t")); }
