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
  while (!server_data_que_.empty()) {
    ReceiveData& frame = server_data_que_.front();
    if (mmse_connector_->write(frame.data(), static_cast<uint32_t>(frame.size())) != 0) {
      return;
    }
    server_result_que_.push_back(std::move(frame));
    server_data_que_.pop_front();
  }
}

void AppController::readMMSEData() {
  while (readWholeRecord(*mmse_connector_, mmse_record_, mmse_filled_)) {
    mmse_data_que_.push_back(mmse_record_);
    const int header = getFrameSyncHeader(mmse_record_.data(), framesync::MMSE_FRAME_SIZE);
    if (header == HEADER_DATA || header == HEADER_TOF || header == HEADER_EOF) {
      mmse_result_que_.push_back(mmse_record_);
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
    vad_result_que_.push_back(vad_record_);
  }
}

void AppController::createResultData() {
  while (!mmse_result_que_.empty() && !vad_result_que_.empty() && !server_result_que_.empty()) {
    const int vad = framesync::headerOf(vad_result_que_.front());
    const bool mmse_tof = framesync::headerOf(mmse_result_que_.front()) == HEADER_TOF;
    const bool server_tof = framesync::headerOf(server_result_que_.front()) == HEADER_TOF;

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
  mmse_process_que_.push_back(std::move(mmse_result_que_.front()));
  mmse_result_que_.pop_front();
  server_process_que_.push_back(std::move(server_result_que_.front()));
  server_result_que_.pop_front();
  vad_result_que_.pop_front();
}

void AppController::emitMark() {
  ReceiveData mark(framesync::MMSE_FRAME_SIZE, 0);
  const ReceiveData& vad_record = vad_result_que_.front();
  std::copy(vad_record.begin(), vad_record.begin() + framesync::HEADER_SIZE, mark.begin());
  mmse_process_que_.push_back(mark);
  server_process_que_.push_back(std::move(mark));
  vad_result_que_.pop_front();
}

void AppController::addReceiveData(const ReceiveData& data) { server_data_que_.push_back(data); }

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
  mmse_data_que_.clear();
  server_data_que_.clear();
  mmse_result_que_.clear();
  vad_result_que_.clear();
  server_result_que_.clear();
  mmse_process_que_.clear();
  server_process_que_.clear();
}

bool AppController::finalize() {
  if (vad_connector_ && !vad_connector_->finalize()) {
    throw AppControllerError("VAD connector finalize failed.");
  }
  if (mmse_connector_ && !mmse_connector_->finalize()) {
    throw AppControllerError("MMSE connector finalize failed.");
  }
  mmse_data_que_.clear();
  server_data_que_.clear();
  mmse_process_que_.clear();
  server_process_que_.clear();
  mmse_result_que_.clear();
  vad_result_que_.clear();
  open_flag_ = false;
  return true;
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
