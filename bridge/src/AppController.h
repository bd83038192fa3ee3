#ifndef BREVAN_APP_CONTROLLER_H
#define BREVAN_APP_CONTROLLER_H

#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "AppControllerError.h"
#include "BinaryUtil.h"
#include "EnginePair.h"
#include "NoiseModel.h"
#include "QueueBound.h"
#include "StreamAligner.h"

// The engine side of the bridge as the main loop sees it. Input records
// wait in a nine-record delay line, then go to the engine pair; what the
// engines return is lined up into suppressed records for the speech service
// and utterance-cut input records for the ROS node; the records handed to
// the ROS node feed the noise model, and when it is due the engines are
// restarted on a stream that begins with the averaged noise, from which the
// new suppressor takes its noise estimate.
class AppController {
 public:
  // The engines run `engine` with the settings file `mmse_setting` or
  // `vad_setting`, as child processes unless `make_connector` says otherwise.
  AppController(const std::string& engine, const std::string& mmse_setting,
                const std::string& vad_setting,
                EnginePair::ConnectorFactory make_connector = processConnector());
  AppController(const AppController&) = delete;
  AppController& operator=(const AppController&) = delete;
  // Stops both engines; a failure to stop them is logged.
  ~AppController();

  // The connectors of engines that run as child processes.
  static EnginePair::ConnectorFactory processConnector();

  // Starts the voice-activity engine, then the noise-suppression engine.
  // Throws AppControllerError.
  void launch();
  // Stops both engines, the voice-activity engine first, and drops every
  // queued record but the delay line's. Throws AppControllerError.
  void finalize();
  bool isOpen() const { return engines_.running(); }
  // One exchange with the engines, without waiting: every waiting input
  // record into the suppressor, every record it has ready on to the
  // voice-activity engine, every record that engine has ready, then the
  // lining up. An engine whose output a wait just found empty is not read
  // (`suppressed_ready`, `activity_ready` false): that read would find
  // nothing, and the next wait wakes for what it writes meanwhile. False
  // when not launched. Throws AppControllerError.
  bool process(bool suppressed_ready = true, bool activity_ready = true);

  // Puts one input record into the delay line; what falls out goes to the
  // engines. A record that is not 324 bytes, or whose type word is none of
  // data, start, end, tof and eof, is dropped here with a WARNING line. Data
  // outside a stream (before the first tof, or after an eof) get a tof of
  // the bridge's own in front of them, reported once; an eof outside a
  // stream is dropped, as the engines would drop it.
  void addReceiveData(ReceiveData data);
  // False while enough input waits for the engines: the caller then takes
  // no more until they have caught up, so the queues stay short without
  // dropping anything.
  bool canTakeInput() const;
  // The next lined-up suppressed record; false when there is none.
  bool getMMSEData(ReceiveData& data);
  // The next lined-up input record or utterance mark for the ROS node,
  // counted into the noise model, which may renew the engines; false when
  // there is none. Throws AppControllerError.
  bool getServerData(ReceiveData& data);
  // Drops the lined-up records not taken yet.
  void clearProcessData();
  // Drops every queued record and the noise model's blocks; the delay line
  // and the count of records handed on stay.
  void clearData();

  // The descriptors the engines' records are read from (EnginePair).
  std::array<int, 2> outputDescriptors() const { return engines_.outputDescriptors(); }
  // Throws AppControllerError when an engine process has ended; for the
  // waits in which no record is exchanged.
  void checkEngines() { engines_.checkEnded(); }
  // True while the last utterance mark lined up is a start.
  bool inUtterance() const { return aligner_.inUtterance(); }
  // Records queued behind the delay line, in all queues together.
  std::size_t queuedRecords() const { return pending_.size() + aligner_.queued(); }
  // A 324-byte record: the header word `header`, then silence.
  static ReceiveData createNullFrame(int header);

  // Input records given to the suppressor and not lined up yet, at most.
  // Their records in the engine pipes then stay far below what a pipe holds,
  // so no write to an engine waits for the bridge to read.
  static constexpr std::size_t MAX_IN_FLIGHT = 150;
  // canTakeInput is false from this many input records not yet lined up.
  static constexpr std::size_t INPUT_LIMIT = 100;
  // No queue holds more (QueueBound).
  static constexpr std::size_t MAX_QUEUED = QueueBound::MAX_QUEUED;

 private:
  // Gives one record that left the delay line to the engines.
  void forward(ReceiveData data);
  void queueInput(ReceiveData data, bool synthetic);
  // Writes waiting input records to the suppressor, as many as may be in flight.
  void writeInput();
  // Restarts both engines on a stream of eof, tof and the averaged noise,
  // ahead of every input record the old engines had not returned yet; the
  // delay line stays as it is. The averaged noise and the two marks are the
  // engines' alone: neither the service nor the ROS node gets them.
  void renewNoiseModel();

  EnginePair engines_;
  QueueBound bound_;
  StreamAligner aligner_{bound_};
  NoiseModel noise_;
  // Input records held back before the engines.
  ReceiveQueue delay_line_;
  // Input records out of the delay line, waiting to be written to the suppressor.
  InputQueue pending_;
  // Whether the last record given to the engines left a stream open (after
  // a tof, until an eof).
  bool stream_open_ = false;
  bool tofless_reported_ = false;
};

typedef std::shared_ptr<AppController> AppControllerPtr;

#endif  // BREVAN_APP_CONTROLLER_H
