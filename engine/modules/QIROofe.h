#ifndef KAVREL_MODULES_QIROOFE_H_
#define KAVREL_MODULES_QIROOFE_H_

// Engine module "QIROofe": collects the 16-bit samples of an utterance and, at its end, runs an
// outside command through the shell ("sh -c"), writes the samples to the command's standard input
// as one wave file (44-byte RIFF header, 16 kHz, mono, 16-bit) and sends one feature frame per
// "FF v1 v2 ..." line of its standard output to the next stage. Other output lines are ignored.
//
// Keys, read from the acoustic-analysis settings file as "QIROofe:<key>=<value>" lines (the value
// is the rest of the line after the first "="; a key line without "=" is reported and skipped):
//   Command      the shell command line run once per utterance            default /bin/echo
//   BlockSize    samples per input frame, taken when > 0                   default 160
//   dim          values per feature frame, taken when > 0                  default 39
//   Timeout      seconds before the time-limit program ends the command,   default 3
//                at most 300; 0 or less runs the command without a limit
//   Timeout_cmd  the time-limit program, run as "<Timeout_cmd> <seconds> <Command>"
//                                                                          default /usr/bin/timeout
//   _debug       non-zero writes the INFO lines and the start-up messages  default 0
//                of the command
// A feature line with fewer than dim values is padded with zeros; values beyond dim are dropped.

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "HostedModule.h"
#include "RecordPool.h"
#include "WavHeader.h"

class QIROoptions;

class QIROofe final : public HostedModule {
 public:
  using Frame = std::vector<float>;
  using Frames = std::vector<Frame>;

  // Samples kept per utterance: ten minutes at the header's 16 kHz (19.2 MB). Later samples of
  // the same utterance are dropped after one message.
  static constexpr std::size_t kMaxUtteranceSamples = 16000 * 600;
  // Frames kept per utterance: as many as the event store first holds, with the end mark behind
  // them.
  static constexpr std::size_t kMaxFrames = QIROevent2::kCapacity - 1;
  // Longest output line read; a longer one is dropped whole.
  static constexpr std::size_t kMaxLineLength = 1 << 20;
  static constexpr int kMaxTimeout = 300;
  // Largest "BlockSize" and "dim": each sizes a record of the engine's input or output.
  static constexpr int kMaxRecordElements = 65536;

  QIROofe(QIROevent2* events, QIROoptions* options, int outputAddress);
  ~QIROofe() override;

  // argv[1] is "-config=<settings path>"; 0, or -1 when argc is not 2 or the file cannot be read.
  int Initialize(int argc, char** argv) override;
  // Takes the module's keys from the settings file; 0, or -1 after a message when it cannot be
  // opened or a size is out of range. Remakes the output records at the dimension read.
  int ReadConfigFile(const std::string& path);
  // Samples in (type 1, BlockSize of them), features out (type 2, dim of them).
  void GetDataParam(int* inType, int* inDim, int* outType, int* outDim) const override;
  void Execute(int address, QIRO_Event* event) override;
  // The next output record of this call; null after a message when none can be allocated.
  QIRO_Event* GetLocalEvent() { return pool_.Next(); }
  void Terminate(int unused) override;

  // Runs the command on the collected samples and reads its frames into `features`: the number
  // of frames, -1 when the command cannot be started, -2 (no frames) when the samples cannot be
  // written.
  int qiro_outer_feat(Frames& features);
  // Puts every frame to the next stage; 0, or -1 when no output record can be had.
  int send_feat(const Frames& features);
  // The values of an "FF" line (fields that are not numbers are skipped); none for other lines.
  static Frame get_1framefeat(const std::string& line);
  // Starts "sh -c command" with its standard input and output on two pipes; the child's process
  // id, or -1. The parent's ends are close-on-exec and kept in *readFd and *writeFd.
  int popen2(const char* command, int* readFd, int* writeFd);
  // Splits text at any of the separator characters, keeping empty fields; the number of fields.
  static int SplitString(std::vector<std::string>* out, const std::string& text,
                         const std::string& separators);
  // Removes leading blanks and tabs.
  static void DelStartSpace(std::string& text);

  // The shell command line of the next utterance, time limit included.
  std::string CommandLine() const;
  // The 44-byte wave header as written before `samples` samples.
  const std::array<unsigned char, record::kWavHeaderSize>& WaveHeader(std::size_t samples);

 private:
  // false after a message when the value is out of range.
  bool TakeKey(const std::string& key, const std::string& value);
  void AppendSamples(const QIRO_Event& record);
  // Runs the command on the utterance's samples and puts its frames; the end itself is passed on
  // by Execute.
  void EndUtterance();
  void ClearSamples();
  // Writes the wave data while reading the command's output, so that neither side can block the
  // other; closes both descriptors. false when the data could not all be written.
  bool Exchange(int readFd, int writeFd, Frames& features);
  void TakeOutput(const char* text, std::size_t size, Frames& features);
  void TakeLine(Frames& features);
  bool Debug() const { return debug_ != 0; }

  std::vector<short> samples_;
  bool samplesDropped_ = false;  // the cap was reported for this utterance

  RecordPool<float> pool_{"ERR: [QIROofe] "};

  int blockSize_ = 160;
  int dim_ = 39;
  std::string command_ = "/bin/echo";
  int timeout_ = 3;
  std::string timeoutCommand_ = "/usr/bin/timeout";
  int debug_ = 0;

  std::array<unsigned char, record::kWavHeaderSize> header_{};

  // State of one exchange with the command.
  std::string line_;
  bool lineTooLong_ = false;
  bool framesDropped_ = false;

};

#endif  // KAVREL_MODULES_QIROOFE_H_
