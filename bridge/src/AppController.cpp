#include "AppController.h"

#include <algorithm>
#include <utility>

#include "AppConnector.h"
#include "FrameCounter.h"
#include "common.h"
#include "log.h"

using framesync::HEADER_DATA;
using framesync::HEADER_END;
using framesync::HEADER_EOF;
using framesync::HEADER_START;
using framesync::HEADER_TOF;

namespace {

AppConnectorPtr makeAppConnector() { return std::make_shared<AppConnector>(); }

// Records of the noise-suppression engine between two of its eof records,
// over the whole run of the program.
FrameCounter& mmseFrameCounter() {
  static FrameCounter counter;
  return counter;
}

// Reads from `connector`, without waiting, the bytes still missing from
// `record`. True when the record is whole; a part stays in `record` for the
// next call.
bool readWholeRecord(AppConnectorInterface& connector, ReceiveData& record, uint32_t& filled) {
  const uint32_t size = static_cast<uint32_t>(record.size());
  while (filled < size) {
    uint32_t count = 0;
    if (connector.readSome(record.data() + filled, size - filled, 0, count) != 0 || count == 0) {
      return false;
    }
    filled += count;
  }
  filled = 0;
  return true;
}

// Appends `record` to `queue`, dropping the oldest record beyond
// AppController::MAX_QUEUED; the first drop is reported.
template <typename Queue, typename Record>
void pushBounded(Queue& queue, Record&& record, const char* name, bool& reported) {
  if (queue.size() >= AppController::MAX_QUEUED) {
    if (!reported) {
      FILE_LOG(logWARNING) << "The engine queue of " << name << " is full ("
                           << AppController::MAX_QUEUED << " records): the oldest are dropped.";
      reported = true;
    }
    queue.pop_front();
  }
  queue.push_back(std::forward<Record>(record));
}

}  // namespace

AppController::AppController() : AppController(makeAppConnector) {}

AppController::AppController(ConnectorFactory make_connector)
    : make_connector_(std::move(make_connector)),
      mmse_record_(framesync::MMSE_FRAME_SIZE),
      vad_record_(framesync::VAD_FRAME_SIZE) {}

AppController::~AppController() {
  try {
    finalize();
  } catch (const std::exception& e) {
    FILE_LOG(logERROR) << e.what();
  }
}

bool AppController::initialize(const std::string& app_dir, const std::string& mmse_setting,
                               const std::string& vad_setting) {
  app_dir_ = app_dir;
  mmse_setting_ = mmse_setting;
  vad_setting_ = vad_setting;
  return true;
}

bool AppController::launch() {
  open_flag_ = false;
  utterance_open_ = false;
  // New engines start new streams: nothing read from the old ones is kept.
  mmse_filled_ = 0;
  vad_filled_ = 0;
  launchConnector(vad_connector_, vad_setting_, "VAD connector launch failed. ");
  launchConnector(mmse_connector_, mmse_setting_, "MMSE connector launch failed. ");
  open_flag_ = true;
  return true;
}

void AppController::launchConnector(AppConnectorPtr& connector, const std::string& setting,
                                    const std::string& failure) {
  // Releasing the previous connector stops its engine.
  connector = make_connector_();
  try {
    connector->initialize();
    connector->launch(app_dir_, setting);
  } catch (const std::runtime_error& e) {
    // A connector that did not start is not kept, so finalize skips it.
    connector.reset();
    throw AppControllerError(failure + e.what());
  }
}

bool AppController::process() {
  if (!open_flag_) {
    return false;
  }
  try {
    writeMMSEData();
    readMMSEData();
    writeVADData();
    readVADData();
    createResultData();
  } catch (const AppConnectorError& e) {
    throw AppControllerError(e.what());
  } catch (const AppControllerError&) {
    throw;
  } catch (...) {
    throw AppControllerError("Unknown Exception.");
  }
  return true;
}

// Every step moves all that is ready, not one record per pass: a record that
// an engine was late with would otherwise stay behind for good while input
// keeps coming (and the noise-model renewal puts twelve records ahead of the
// live input), so the lag would only grow until the pipes fill and a blocking
// write to an engine never returns.
void AppController::writeMMSEData() {
  while (!server_data_que_.empty() && server_result_que_.size() < MAX_IN_FLIGHT) {
    InputRecord& input = server_data_que_.front();
    const ReceiveData& frame = input.data;
    if (mmse_connector_->write(frame.data(), static_cast<uint32_t>(frame.size())) != 0) {
      return;
    }
    // A start or end from the service takes no part in the lining up, as
    // the suppressor's own do not: the voice-activity engine returns nothing
    // for it, so it would shift every record after it.
    const int header = framesync::headerOf(frame);
    if (header != HEADER_START && header != HEADER_END) {
      server_result_que_.push_back(std::move(input));
    }
    server_data_que_.pop_front();
  }
}

void AppController::readMMSEData() {
  while (readWholeRecord(*mmse_connector_, mmse_record_, mmse_filled_)) {
    pushBounded(mmse_data_que_, mmse_record_, "suppressed records", overflow_reported_);
    const int header = getFrameSyncHeader(mmse_record_.data(), framesync::MMSE_FRAME_SIZE);
    if (header == HEADER_DATA || header == HEADER_TOF || header == HEADER_EOF) {
      pushBounded(mmse_result_que_, mmse_record_, "suppressed records", overflow_reported_);
    }
    FrameCounter& counter = mmseFrameCounter();
    counter.count(mmse_record_);
    if (header == HEADER_EOF) {
      FILE_LOG(logDEBUG) << "mmse:: " << counter.str();
      counter.reset();
    }
  }
}

void AppController::writeVADData() {
  while (!mmse_data_que_.empty()) {
    const ReceiveData& record = mmse_data_que_.front();
    if (vad_connector_->write(record.data(), static_cast<uint32_t>(record.size())) != 0) {
      return;
    }
    mmse_data_que_.pop_front();
  }
}

void AppController::readVADData() {
  while (readWholeRecord(*vad_connector_, vad_record_, vad_filled_)) {
    pushBounded(vad_result_que_, vad_record_, "voice-activity records", overflow_reported_);
  }
}

void AppController::createResultData() {
  while (!mmse_result_que_.empty() && !vad_result_que_.empty() && !server_result_que_.empty()) {
    const int vad = framesync::headerOf(vad_result_que_.front());
    const bool mmse_tof = framesync::headerOf(mmse_result_que_.front()) == HEADER_TOF;
    const bool server_tof = framesync::headerOf(server_result_que_.front().data) == HEADER_TOF;

    // Until all three streams begin with a tof, each drops what precedes its own.
    if (vad == HEADER_TOF) {
      if (!server_tof) {
        server_result_que_.pop_front();
      } else if (!mmse_tof) {
        mmse_result_que_.pop_front();
      } else {
        emitResult();
      }
    } else if (mmse_tof) {
      if (!server_tof) {
        server_result_que_.pop_front();
      } else {
        vad_result_que_.pop_front();
      }
    } else if (server_tof) {
      mmse_result_que_.pop_front();
    } else if (vad == HEADER_DATA || vad == HEADER_EOF) {
      emitResult();
    } else if (vad == HEADER_START || vad == HEADER_END) {
      emitMark();
    } else {
      throw AppControllerError("Invalid header type : " + std::to_string(vad));
    }
  }
}

void AppController::emitResult() {
  // A tof or eof lined up begins or ends a stream: no utterance is open.
  if (framesync::headerOf(vad_result_que_.front()) != HEADER_DATA) {
    utterance_open_ = false;
  }
  // The bridge's own records went to the engines only.
  if (!server_result_que_.front().synthetic) {
    pushBounded(mmse_process_que_, std::move(mmse_result_que_.front()), "records for the service",
                overflow_reported_);
    pushBounded(server_process_que_, std::move(server_result_que_.front().data),
                "records for the ROS node", overflow_reported_);
  }
  mmse_result_que_.pop_front();
  server_result_que_.pop_front();
  vad_result_que_.pop_front();
}

void AppController::emitMark() {
  ReceiveData mark(framesync::MMSE_FRAME_SIZE, 0);
  const ReceiveData& vad_record = vad_result_que_.front();
  std::copy(vad_record.begin(), vad_record.begin() + framesync::HEADER_SIZE, mark.begin());
  utterance_open_ = framesync::headerOf(mark) == HEADER_START;
  pushBounded(mmse_process_que_, mark, "records for the service", overflow_reported_);
  pushBounded(server_process_que_, std::move(mark), "records for the ROS node",
              overflow_reported_);
  vad_result_que_.pop_front();
}

void AppController::queueInput(const ReceiveData& data, bool synthetic) {
  pushBounded(server_data_que_, InputRecord{data, synthetic}, "input records",
              overflow_reported_);
}

void AppController::addReceiveData(const ReceiveData& data) { queueInput(data, false); }

void AppController::addSyntheticData(const ReceiveData& data) { queueInput(data, true); }

bool AppController::canTakeInput() const {
  return server_data_que_.size() + server_result_que_.size() < INPUT_LIMIT;
}

std::size_t AppController::restart(const ReceiveQueue& priming) {
  // What the old engines were given and have not returned yet, then what
  // they were not given yet: the new engines get all of it again.
  InputQueue carried = std::move(server_result_que_);
  for (InputRecord& input : server_data_que_) {
    carried.push_back(std::move(input));
  }
  server_result_que_.clear();
  server_data_que_.clear();
  // Their records of the old engines are dropped with them; what was
  // already lined up stays for the outputs.
  mmse_data_que_.clear();
  mmse_result_que_.clear();
  vad_result_que_.clear();
  stopEngines();
  launch();
  for (const ReceiveData& record : priming) {
    queueInput(record, true);
  }
  for (InputRecord& input : carried) {
    pushBounded(server_data_que_, std::move(input), "input records", overflow_reported_);
  }
  return carried.size();
}

bool AppController::getMMSEData(ReceiveData& data) {
  if (mmse_process_que_.empty()) {
    return false;
  }
  data = std::move(mmse_process_que_.front());
  mmse_process_que_.pop_front();
  return true;
}

bool AppController::getServerData(ReceiveData& data) {
  if (server_process_que_.empty()) {
    return false;
  }
  data = std::move(server_process_que_.front());
  server_process_que_.pop_front();
  return true;
}

void AppController::clearProcessData() {
  server_process_que_.clear();
  mmse_process_que_.clear();
}

void AppController::clearData() {
  utterance_open_ = false;
  mmse_data_que_.clear();
  server_data_que_.clear();
  mmse_result_que_.clear();
  vad_result_que_.clear();
  server_result_que_.clear();
  mmse_process_que_.clear();
  server_process_que_.clear();
}

void AppController::stopEngines() {
  if (vad_connector_ && !vad_connector_->finalize()) {
    throw AppControllerError("VAD connector finalize failed.");
  }
  if (mmse_connector_ && !mmse_connector_->finalize()) {
    throw AppControllerError("MMSE connector finalize failed.");
  }
  open_flag_ = false;
}

bool AppController::finalize() {
  stopEngines();
  mmse_data_que_.clear();
  server_data_que_.clear();
  mmse_process_que_.clear();
  server_process_que_.clear();
  mmse_result_que_.clear();
  vad_result_que_.clear();
  return true;
}

std::size_t AppController::queuedRecords() const {
  return mmse_data_que_.size() + server_data_que_.size() + mmse_result_que_.size() +
         vad_result_que_.size() + server_result_que_.size() + mmse_process_que_.size() +
         server_process_que_.size();
}

std::array<int, 2> AppController::outputDescriptors() const {
  return {mmse_connector_ ? mmse_connector_->outputDescriptor() : -1,
          vad_connector_ ? vad_connector_->outputDescriptor() : -1};
}

void AppController::checkEngines() {
  std::string how;
  if (vad_connector_ && vad_connector_->hasEnded(how)) {
    throw AppControllerError("VAD engine has ended (" + how + ").");
  }
  if (mmse_connector_ && mmse_connector_->hasEnded(how)) {
    throw AppControllerError("MMSE engine has ended (" + how + ").");
  }
}

int AppController::getFrameSyncHeader(const char* data, uint32_t size) const {
  return framesync::headerOf(data, size);
}
