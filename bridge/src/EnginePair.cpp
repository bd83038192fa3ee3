#include "EnginePair.h"

#include <stdexcept>
#include <utility>

#include "AppControllerError.h"
#include "FrameCounter.h"
#include "RecordType.h"
#include "common.h"
#include "log.h"

namespace {

// Records of the noise-suppression engine between two of its eof records,
// over the whole run of the program.
FrameCounter& mmseFrameCounter() {
  static FrameCounter counter;
  return counter;
}

// Records one read takes from an engine at most: as a rule all that a pass
// finds ready, so that they go on in one write and one read says when the
// pipe is empty.
constexpr std::size_t kBatchRecords = 64;

// Reads, without waiting, what `connector` has ready into `records`. False
// when nothing came; `more` says whether the read filled the room, so that
// more may be waiting.
bool readReady(AppConnectorInterface& connector, RecordAssembler& records, bool& more) {
  const uint32_t room = static_cast<uint32_t>(records.room());
  uint32_t count = 0;
  if (connector.readSome(records.space(), room, 0, count) != 0 || count == 0) {
    return false;
  }
  records.add(count);
  more = count == room;
  return true;
}

}  // namespace

EnginePair::EnginePair(std::string engine, std::string mmse_setting, std::string vad_setting,
                       ConnectorFactory make_connector)
    : engine_(std::move(engine)),
      mmse_setting_(std::move(mmse_setting)),
      vad_setting_(std::move(vad_setting)),
      make_connector_(std::move(make_connector)),
      mmse_records_(framesync::MMSE_FRAME_SIZE, kBatchRecords),
      vad_records_(framesync::VAD_FRAME_SIZE, kBatchRecords) {}

void EnginePair::launch() {
  running_ = false;
  // New engines start new streams: nothing read from the old ones is kept.
  mmse_records_.clear();
  vad_records_.clear();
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
  const std::size_t size = mmse_records_.recordSize();
  bool more = true;
  while (more && readReady(*mmse_connector_, mmse_records_, more)) {
    // The whole records lie one after the other: one write takes them all on.
    const std::size_t whole = mmse_records_.wholeCount();
    if (whole > 0) {
      vad_connector_->write(mmse_records_.whole(), static_cast<uint32_t>(whole * size));
    }
    while (const char* bytes = mmse_records_.next()) {
      ReceiveData record(bytes, bytes + size);
      FrameCounter& counter = mmseFrameCounter();
      counter.count(record);
      if (framesync::headerOf(record) == record::kRecordEof) {
        FILE_LOG(logDEBUG) << "mmse:: " << counter.str();
        counter.reset();
      }
      sink(std::move(record));
    }
  }
}

void EnginePair::readActivity(const RecordSink& sink) {
  const std::size_t size = vad_records_.recordSize();
  bool more = true;
  while (more && readReady(*vad_connector_, vad_records_, more)) {
    while (const char* bytes = vad_records_.next()) {
      sink(ReceiveData(bytes, bytes + size));
    }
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
