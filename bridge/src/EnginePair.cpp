#include "EnginePair.h"

#include <stdexcept>
#include <utility>

#include "AppControllerError.h"
#include "FrameCounter.h"
#include "common.h"
#include "log.h"

namespace {

// Records of the noise-suppression engine between two of its eof records,
// over the whole run of the program.
FrameCounter& mmseFrameCounter() {
  static FrameCounter counter;
  return counter;
}

// Reads from `connector`, without waiting, the bytes still missing from the
// record in `assembler`. True when the record is whole; a part stays in the
// assembler for the next call.
bool readWholeRecord(AppConnectorInterface& connector, RecordAssembler& assembler) {
  for (;;) {
    uint32_t count = 0;
    if (connector.readSome(assembler.space(), static_cast<uint32_t>(assembler.missing()), 0,
                           count) != 0 ||
        count == 0) {
      return false;
    }
    if (assembler.add(count)) {
      return true;
    }
  }
}

}  // namespace

EnginePair::EnginePair(std::string engine, std::string mmse_setting, std::string vad_setting,
                       ConnectorFactory make_connector)
    : engine_(std::move(engine)),
      mmse_setting_(std::move(mmse_setting)),
      vad_setting_(std::move(vad_setting)),
      make_connector_(std::move(make_connector)),
      mmse_record_(framesync::MMSE_FRAME_SIZE),
      vad_record_(framesync::VAD_FRAME_SIZE) {}

void EnginePair::launch() {
  running_ = false;
  // New engines start new streams: nothing read from the old ones is kept.
  mmse_record_.clear();
  vad_record_.clear();
  launchConnector(vad_connector_, vad_setting_, "VAD connector launch failed. ");
  launchConnector(mmse_connector_, mmse_setting_, "MMSE connector launch failed. ");
  running_ = true;
}

void EnginePair::launchConnector(AppConnectorPtr& connector, const std::string& setting,
                                 const std::string& failure) {
  // Releasing the previous connector stops its engine.
  connector = make_connector_();
  try {
    connector->initialize();
    connector->launch(engine_, setting);
  } catch (const std::runtime_error& e) {
    // A connector that did not start is not kept, so stop skips it.
    connector.reset();
    throw AppControllerError(failure + e.what());
  }
}

void EnginePair::stop() {
  if (vad_connector_ && !vad_connector_->finalize()) {
    throw AppControllerError("VAD connector finalize failed.");
  }
  if (mmse_connector_ && !mmse_connector_->finalize()) {
    throw AppControllerError("MMSE connector finalize failed.");
  }
  running_ = false;
}

void EnginePair::writeInput(const ReceiveData& record) {
  mmse_connector_->write(record.data(), static_cast<uint32_t>(record.size()));
}

void EnginePair::readSuppressed(const RecordSink& sink) {
  while (readWholeRecord(*mmse_connector_, mmse_record_)) {
    const ReceiveData& record = mmse_record_.record();
    vad_connector_->write(record.data(), static_cast<uint32_t>(record.size()));
    FrameCounter& counter = mmseFrameCounter();
    counter.count(record);
    if (framesync::headerOf(record) == framesync::HEADER_EOF) {
      FILE_LOG(logDEBUG) << "mmse:: " << counter.str();
      counter.reset();
    }
    sink(record);
  }
}

void EnginePair::readActivity(const RecordSink& sink) {
  while (readWholeRecord(*vad_connector_, vad_record_)) {
    sink(vad_record_.record());
  }
}

std::array<int, 2> EnginePair::outputDescriptors() const {
  return {mmse_connector_ ? mmse_connector_->outputDescriptor() : -1,
          vad_connector_ ? vad_connector_->outputDescriptor() : -1};
}

void EnginePair::checkEnded() {
  std::string how;
  if (vad_connector_ && vad_connector_->hasEnded(how)) {
    throw AppControllerError("VAD engine has ended (" + how + ").");
  }
  if (mmse_connector_ && mmse_connector_->hasEnded(how)) {
    throw AppControllerError("MMSE engine has ended (" + how + ").");
  }
}
