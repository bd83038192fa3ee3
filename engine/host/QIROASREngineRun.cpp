#include "QIROASREngineRun.h"

#include <csignal>
#include <cstdio>
#include <string>

#include "QIROASREngineDataFile.h"
#include "QIROSpeechRecognition.h"

namespace {

volatile std::sig_atomic_t loopFlag = 0;

void OnInterrupt(int) { loopFlag = 0; }

// Installs the interrupt handler for the lifetime of the object. Without
// SA_RESTART an interrupt ends a blocked read, which the input channel reports
// as the end of input.
class InterruptHandler {
 public:
  InterruptHandler() {
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_);
  }
  ~InterruptHandler() { sigaction(SIGINT, &previous_, nullptr); }
  InterruptHandler(const InterruptHandler&) = delete;
  InterruptHandler& operator=(const InterruptHandler&) = delete;

 private:
  struct sigaction previous_ = {};
};

// Queues every waiting output record; false after the first failed write.
bool Drain(QIROSpeechRecognition& host, QIROASREngineDataFile& output) {
  std::string text;
  while (host.GetOutputData(output.RecordSize(), output.Buffer(), text) == 0) {
    if (output.QueueRecord() != output.RecordSize()) {
      std::fputs("Output data export has failed.\n", stderr);
      return false;
    }
  }
  return true;
}

// Writes the queued output records; false after a message when that failed.
bool Flush(QIROASREngineDataFile& output) {
  if (output.Flush()) return true;
  std::fputs("Output data export has failed.\n", stderr);
  return false;
}

// Moves records until the input ends; false when the run failed and the end
// phase must be skipped. The output records of every input record already read
// ahead go out in one write, made before the input is read again: a read may
// wait, and nothing waits in the queue while it does.
bool MoveRecords(QIROSpeechRecognition& host, QIROASREngineDataFile& input,
                 QIROASREngineDataFile& output) {
  while (loopFlag) {
    if (!input.HasRecordReadAhead() && !Flush(output)) {
      loopFlag = 0;
      return false;
    }
    const int read = input.ReadRecord();
    if (read == -1) break;
    if (read == 0) continue;
    if (host.SetInputData(input.RecordSize(), input.Buffer()) != 0) {
      std::fputs("An error occurred during recognition processing.\n", stderr);
      Flush(output);
      return false;
    }
    if (!Drain(host, output)) {
      loopFlag = 0;
      return false;
    }
  }
  return Flush(output);
}

}  // namespace

bool RunEngine(const QIROASREngineConfigure& settings) {
  QIROSpeechRecognition host;
  if (host.Initialize(settings.ModuleRoutingTable(), settings.InputFormat(),
                      settings.OutputFormat(), settings.SignalProcessingConfigFile(),
                      settings.DecoderConfigFile(), settings.FilterConfigFile(),
                      settings.TimeStampOn(), settings.UseMemoryOn(),
                      settings.FeatureOrder()) != 0) {
    return false;
  }
  std::fputs("Initialization is complete.\n", stderr);

  int inputSize = 0, inputCount = 0, outputSize = 0, outputCount = 0;
  host.GetInputSize(inputSize, inputCount);
  host.GetOutputSize(outputSize, outputCount);

  QIROASREngineDataFile input;
  if (!input.OpenFile(false, settings.InputFile().c_str(), settings.InputFormat(), inputSize,
                      inputCount, settings.InputByteOrder())) {
    return false;
  }
  QIROASREngineDataFile output;
  if (!output.OpenFile(true, settings.OutputFile().c_str(), settings.OutputFormat(), outputSize,
                       outputCount, settings.OutputByteOrder())) {
    input.CloseFile();
    return false;
  }

  bool ok = true;
  {
    // Set before the handler is installed: an interrupt that arrives at once
    // must not be undone by setting it afterwards.
    loopFlag = 1;
    InterruptHandler interrupts;
    host.Start();
    input.SetRunningFlag(&loopFlag);
    if (MoveRecords(host, input, output)) {
      if (host.End() == 0) {
        ok = Drain(host, output) && Flush(output);
      } else {
        std::fputs("An error occurred during recognition processing.\n", stderr);
        ok = false;
      }
    } else {
      ok = false;
    }
  }
  output.CloseFile();
  input.CloseFile();
  return ok;
}
