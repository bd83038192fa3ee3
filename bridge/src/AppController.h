#ifndef BREVAN_APP_CONTROLLER_H
#define BREVAN_APP_CONTROLLER_H

#include <array>
#include <cstdint>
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
  void addReceiveData(const ReceiveData& data);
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
  void launchConnector(AppConnectorPtr& connector, const std::string& setting,
                       const std::string& failure);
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
  ReceiveQueue server_data_que_;
  ReceiveQueue mmse_result_que_;
  ReceiveQueue vad_result_que_;
  ReceiveQueue server_result_que_;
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
};

typedef std::shared_ptr<AppController> AppControllerPtr;

#endif  // BREVAN_APP_CONTROLLER_H
