#ifndef KAVREL_ENGINE_QIROSPEECHRECOGNITION_H_
#define KAVREL_ENGINE_QIROSPEECHRECOGNITION_H_

#include <memory>
#include <string>
#include <vector>

#include "ModuleTable.h"
#include "OutputFrameQueue.h"
#include "QIROevent2.h"
#include "TimeStamp.h"

// The pipeline host: creates the modules the routing table names from the module
// table, turns each input record into an event, delivers events to the modules
// by the addresses of the table until none is left, and keeps what reaches the
// output for the run loop.
//
// Results: 0 success; -1 not initialised (or an event-loop failure inside
// Execute); -4 a failed record, a missing input or output module, or an
// exception during Initialize; -5 already initialised; -9 an object, module or
// record that cannot be created or a module initialisation that fails.
class QIROSpeechRecognition {
 public:
  explicit QIROSpeechRecognition(const ModuleTable& table = DefaultModuleTable());
  virtual ~QIROSpeechRecognition();
  QIROSpeechRecognition(const QIROSpeechRecognition&) = delete;
  QIROSpeechRecognition& operator=(const QIROSpeechRecognition&) = delete;

  // The decoder and filter paths, the memory switch and the feature order
  // belong to a recognition-decoder stage, which this engine does not have.
  int Initialize(const std::vector<unsigned char>& routingTable, unsigned char inputFormat,
                 unsigned char outputFormat, const std::string& analysisConfigPath,
                 const std::string& decoderConfigPath, const std::string& filterConfigPath,
                 bool timeStamp, bool useMemory, const std::vector<int>& featureOrder);

  // Data address and element types and dimensions of a present module; -1 when absent.
  int GetDataParam(unsigned char module, int* address, int* inType, int* inDim, int* outType,
                   int* outDim);
  // Element size in bytes and element count of a record's payload; always 0.
  int GetInputSize(int& size, int& count) const;
  int GetOutputSize(int& size, int& count) const;

  // One input record of len bytes into the pipeline; 0, or -4 on failure.
  int SetInputData(int len, char* record);
  // Writes the oldest output record (len bytes, zero-padded) to out and returns
  // 0; 1 when no output is waiting. text is kept for a decoder's results.
  int GetOutputData(int len, char* out, std::string& text);

  // Marks sent for headerless input (a frame-sync stream carries its own):
  // tof and start, end and eof, cancel. 0, -1 not initialised, -4 failure.
  int Start();
  int End();
  int Cancel();

  // One event in and every resulting event delivered; 0, or -1 on failure.
  int Execute(int type, unsigned char* data);

  // Frame-sync record code <-> event type; -1 when there is none.
  static int FrameSyncToEPV(int code);
  static int EPVToFrameSync(int event);

 private:
  void PushEventData(int type, unsigned char* data);
  void PushOutputData(QIRO_Event* event, const std::string& text);
  QIRO_Event* ConvertEventData(int type, unsigned char* data);
  // Where the events of one module address go: a present module, or the output when null.
  struct Route {
    int address;
    HostedModule* module;
  };
  // The route of an address; null for an address no module has (the output's, the host
  // status address, an unknown one, or -1 for an empty store).
  const Route* FindRoute(int address) const;
  void MakeRoutes();
  int CreateModules(const std::vector<unsigned char>& routingTable);
  int InitializeModules(const std::string& analysisConfigPath);
  void ReleaseModules();

  const ModuleTable& table_;
  std::unique_ptr<QIROevent2> events_;
  std::unique_ptr<QIROoptions> options_;
  std::vector<std::unique_ptr<HostedModule>> modules_;  // one place per table entry
  std::vector<Route> routes_;
  TimeStamp timeStamp_;
  bool initialized_ = false;
  bool timeStampOn_ = false;
  bool unknownTypeReported_ = false;  // records of an unknown type are skipped, said once
  unsigned char inputFormat_ = 0;
  unsigned char outputFormat_ = 0;
  int inputAddress_ = 0;
  QIRO_Event inputRecord_ = {0, nullptr};
  std::vector<unsigned char> inputFrame_;  // inputRecord_'s elements
  int inputType_ = 0;
  int inputDim_ = 0;
  int outputType_ = 0;
  int outputDim_ = 0;
  OutputFrameQueue output_;
};

#endif  // KAVREL_ENGINE_QIROSPEECHRECOGNITION_H_
