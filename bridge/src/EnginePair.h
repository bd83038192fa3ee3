#ifndef BREVAN_ENGINE_PAIR_H
#define BREVAN_ENGINE_PAIR_H

#include <array>
#include <functional>
#include <string>

#include "AppConnectorInterface.h"
#include "BinaryUtil.h"
#include "RecordAssembler.h"

// The two engine processes and their pipes: input records go to the
// noise-suppression engine, and every record it returns goes on to the
// voice-activity engine. Records are read back whole, without waiting, as
// many as are ready in one read.
class EnginePair {
 public:
  // Makes the connector of one engine process.
  typedef std::function<AppConnectorPtr()> ConnectorFactory;
  // Takes each whole record read from an engine (its own copy, to keep).
  typedef std::function<void(ReceiveData)> RecordSink;

  // The engines run `engine` with the settings file `mmse_setting` or
  // `vad_setting`, on connectors made by `make_connector`.
  EnginePair(std::string engine, std::string mmse_setting, std::string vad_setting,
             ConnectorFactory make_connector);
  EnginePair(const EnginePair&) = delete;
  EnginePair& operator=(const EnginePair&) = delete;

  // Starts the voice-activity engine, then the noise-suppression engine,
  // each on a new connector; running engines are stopped first by
  // releasing their connectors. Throws AppControllerError.
  void launch();
  // Stops both engines, the voice-activity engine first; connectors that
  // were never launched are skipped. Throws AppControllerError when a
  // connector says it failed; connector errors pass unchanged.
  void stop();
  // True between a launch that started both engines and stop.
  bool running() const { return running_; }

  // Writes one input record to the noise-suppression engine. Throws
  // AppConnectorError.
  void writeInput(const ReceiveData& record);
  // Reads every whole record the noise-suppression engine has ready, writes
  // each on to the voice-activity engine and hands it to `sink`. Throws
  // AppConnectorError.
  void readSuppressed(const RecordSink& sink);
  // Reads every whole record the voice-activity engine has ready into `sink`.
  void readActivity(const RecordSink& sink);

  // The descriptors the suppressor's and the voice-activity engine's records
  // are read from, so that a wait can also wake when an engine has written;
  // -1 for an engine that is not running.
  std::array<int, 2> outputDescriptors() const;
  // Throws AppControllerError when an engine process has ended, naming it
  // and how it ended.
  void checkEnded();

 private:
  void launchConnector(AppConnectorPtr& connector, const std::string& setting,
                       const std::string& failure);

  const std::string engine_;
  const std::string mmse_setting_;
  const std::string vad_setting_;
  const ConnectorFactory make_connector_;
  AppConnectorPtr mmse_connector_;
  AppConnectorPtr vad_connector_;
  RecordAssembler mmse_records_;
  RecordAssembler vad_records_;
  bool running_ = false;
};

#endif  // BREVAN_ENGINE_PAIR_H
