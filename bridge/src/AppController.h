#ifndef BREVAN_APP_CONTROLLER_H
#define BREVAN_APP_CONTROLLER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "AppConnectorInterface.h"
#include "BinaryUtil.h"

class AppControllerError : public std::runtime_error {
 public:
  explicit AppControllerError(const std::string& message)
      : std::runtime_error("[AppcontrollerError] " + message) {}
};

// Drives the two engine processes: input frames go to the noise-suppression
// engine, its records go on to the voice-activity engine, and the three
// streams are lined up record by record into suppressed records for the
// speech service and utterance-cut input records for the ROS node.
class AppController {
 public:
  // Makes the connector of one engine process.
  typedef std::function<AppConnectorPtr()> ConnectorFactory;

  // Engines run as child processes through AppConnector.
  AppController();
  explicit AppController(ConnectorFactory make_connector);
  AppController(const AppController&) = delete;
  AppController& operator=(const AppController&) = delete;
  // Stops both engines; a failure to stop them is logged.
  virtual ~AppController();

  bool initialize(const std::string& app_dir, const std::string& mmse_setting,
                  const std::string& vad_setting);
  // Starts the voice-activity engine, then the noise-suppression engine, each
  // on a new connector. Throws AppControllerError.
  bool launch();
  // One exchange with the engines, without waiting: every waiting frame into
  // the suppressor, every record it has ready on to the voice-activity
  // engine, every record that engine has ready, then the alignment. False
  // when not open. Throws AppControllerError.
  bool process();
  // One input record for the engines; it comes back in both outputs.
  void addReceiveData(const ReceiveData& data);
  // A record of the bridge's own (a tof put in front of a stream, the
  // averaged noise of a renewal): the engines get it, neither output does.
  void addSyntheticData(const ReceiveData& data);
  // False while enough input waits for the engines: the caller then takes no
  // more until they have caught up, so the queues stay short without
  // dropping anything.
  bool canTakeInput() const;
  // True while the last utterance mark lined up is a start.
  bool inUtterance() const { return utterance_open_; }
  // Stops both engines and starts two new ones, which get the `priming`
  // records (never handed out) and then every input record the old engines
  // had not yet returned, in order, so that none is lost or repeated.
  // Records already lined up stay queued for the outputs. Returns the number
  // of input records carried over. Throws AppControllerError.
  std::size_t restart(const ReceiveQueue& priming);
  // The next aligned suppressed record; false when there is none.
  bool getMMSEData(ReceiveData& data);
  // The next aligned input record or utterance mark; false when there is none.
  bool getServerData(ReceiveData& data);
  void clearProcessData();
  void clearData();
  // Stops both engines, the voice-activity engine first; connectors that were
  // never launched are skipped. Connector errors pass unchanged.
  bool finalize();
  bool isOpen() const { return open_flag_; }
  // Records in all queues together.
  std::size_t queuedRecords() const;

  // Input records written to the noise-suppression engine and not yet lined
  // up, at most. Their records in the engine pipes then stay far below what
  // a pipe holds, so no write to an engine waits for the bridge to read.
  static constexpr std::size_t MAX_IN_FLIGHT = 150;
  // canTakeInput is false from this many input records not yet lined up.
  static constexpr std::size_t INPUT_LIMIT = 100;
  // No queue holds more: beyond it the oldest record is dropped (with one
  // WARNING line). Only engines out of step or a caller that ignores
  // canTakeInput get there.
  static constexpr std::size_t MAX_QUEUED = 4000;
  // The descriptors the suppressor's and the voice-activity engine's records
  // are read from, so that a wait can also wake when an engine has written;
  // -1 for an engine that is not running.
  std::array<int, 2> outputDescriptors() const;
  // Throws AppControllerError when an engine process has ended, naming it
  // and how it ended; for the waits in which no record is exchanged.
  void checkEngines();
  // The header word of a record, least significant byte first.
  int getFrameSyncHeader(const char* data, uint32_t size) const;

 private:
  // An input record and whether the bridge made it (then it is never handed out).
  struct InputRecord {
    ReceiveData data;
    bool synthetic;
  };
  typedef std::deque<InputRecord> InputQueue;

  void launchConnector(AppConnectorPtr& connector, const std::string& setting,
                       const std::string& failure);
  // Stops both engines, the voice-activity engine first.
  void stopEngines();
  void queueInput(const ReceiveData& data, bool synthetic);
  void writeMMSEData();
  void readMMSEData();
  void writeVADData();
  void readVADData();
  void createResultData();
  // Moves the heads of the three result queues on: suppressed and input
  // records to the outputs, the voice-activity record dropped.
  void emitResult();
  // An utterance mark into both outputs, taking only the voice-activity record.
  void emitMark();

  AppConnectorPtr mmse_connector_;
  AppConnectorPtr vad_connector_;
  ReceiveQueue mmse_data_que_;
  InputQueue server_data_que_;
  ReceiveQueue mmse_result_que_;
  ReceiveQueue vad_result_que_;
  InputQueue server_result_que_;
  ReceiveQueue mmse_process_que_;
  ReceiveQueue server_process_que_;
  std::string app_dir_;
  std::string mmse_setting_;
  std::string vad_setting_;
  bool open_flag_ = false;

  ConnectorFactory make_connector_;
  // Records being put together from pieces read so far; a record is taken
  // only when whole, so one split never shifts the records after it.
  ReceiveData mmse_record_;
  uint32_t mmse_filled_ = 0;
  ReceiveData vad_record_;
  uint32_t vad_filled_ = 0;
  bool utterance_open_ = false;
  bool overflow_reported_ = false;
};

typedef std::shared_ptr<AppController> AppControllerPtr;

#endif  // BREVAN_APP_CONTROLLER_H
