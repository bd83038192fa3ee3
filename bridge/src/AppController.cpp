#include "AppController.h"

#include <algorithm>
#include <utility>

#include "AppConnector.h"
#include "RecordType.h"
#include "log.h"

namespace {

// Records waiting in the delay line in front of the engines.
const std::size_t kDelayFrames = 9;

}  // namespace

EnginePair::ConnectorFactory AppController::processConnector() {
  return [] { return std::make_shared<AppConnector>(); };
}

AppController::AppController(const std::string& engine, const std::string& mmse_setting,
                             const std::string& vad_setting,
                             EnginePair::ConnectorFactory make_connector)
    : engines_(engine, mmse_setting, vad_setting, std::move(make_connector)) {}

AppController::~AppController() {
  try {
    finalize();
  } catch (const std::exception& e) {
    FILE_LOG(logERROR) << e.what();
  }
}

void AppController::launch() {
  stream_open_ = false;
  engines_.launch();
}

void AppController::finalize() {
  engines_.stop();
  pending_.clear();
  aligner_.clear();
}

bool AppController::process(bool suppressed_ready, bool activity_ready) {
  if (!engines_.running()) {
    return false;
  }
  try {
    writeInput();
    if (suppressed_ready) {
      engines_.readSuppressed(
          [this](ReceiveData record) { aligner_.addSuppressed(std::move(record)); });
    }
    if (activity_ready) {
      engines_.readActivity(
          [this](ReceiveData record) { aligner_.addActivity(std::move(record)); });
    }
    aligner_.align();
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
void AppController::writeInput() {
  while (!pending_.empty() && aligner_.inFlight() < MAX_IN_FLIGHT) {
    engines_.writeInput(pending_.front().data);
    aligner_.addInput(std::move(pending_.front()));
    pending_.pop_front();
  }
}

void AppController::addReceiveData(ReceiveData data) {
  // A corrupt or hostile record must not reach the engines: they would drop
  // it silently and put the three streams out of step.
  if (data.size() != framesync::MMSE_FRAME_SIZE) {
    FILE_LOG(logWARNING) << "Record of " << data.size() << " bytes dropped.";
    return;
  }
  const int32_t header = framesync::headerOf(data);
  if (!record::IsRecordType(header)) {
    FILE_LOG(logWARNING) << "Record of unknown type " << header << " dropped.";
    return;
  }
  delay_line_.push_back(std::move(data));
  while (delay_line_.size() > kDelayFrames) {
    forward(std::move(delay_line_.front()));
    delay_line_.pop_front();
  }
}

void AppController::forward(ReceiveData data) {
  switch (framesync::headerOf(data)) {
    case record::kRecordTof:
      stream_open_ = true;
      break;
    case record::kRecordEof:
      if (!stream_open_) {
        FILE_LOG(logDEBUG) << "eof outside a stream dropped.";
        return;
      }
      stream_open_ = false;
      break;
    case record::kRecordData:
      // The voice-activity engine drops data outside a stream: the three
      // streams would never line up and nothing would come back.
      if (!stream_open_) {
        if (!tofless_reported_) {
          FILE_LOG(logWARNING) << "Records arrived without a tof in front of them: the engines "
                                  "get a tof of the bridge's own (reported once).";
          tofless_reported_ = true;
        }
        queueInput(createNullFrame(record::kRecordTof), true);
        stream_open_ = true;
      }
      break;
    default:
      break;
  }
  queueInput(std::move(data), false);
}

void AppController::queueInput(ReceiveData data, bool synthetic) {
  bound_.push(pending_, InputRecord{std::move(data), synthetic}, "input records");
}

bool AppController::canTakeInput() const {
  return pending_.size() + aligner_.inFlight() < INPUT_LIMIT;
}

bool AppController::getMMSEData(ReceiveData& data) { return aligner_.takeForService(data); }

bool AppController::getServerData(ReceiveData& data) {
  if (!aligner_.takeForRos(data)) {
    return false;
  }
  if (noise_.add(data)) {
    // The engines may already have marked the start of the next utterance in
    // records not handed on yet; restarting them would cut it in two.
    if (aligner_.inUtterance()) {
      FILE_LOG(logDEBUG) << "noise model renewal skipped: an utterance has begun.";
    } else {
      FILE_LOG(logINFO) << "renew noize model.";
      renewNoiseModel();
    }
  }
  return true;
}

void AppController::clearProcessData() { aligner_.clearOutputs(); }

void AppController::clearData() {
  pending_.clear();
  aligner_.clear();
  noise_.clear();
}

void AppController::renewNoiseModel() {
  FILE_LOG(logDEBUG) << "clear bufffer size:" << delay_line_.size();
  // The new suppressor takes its noise estimate from the records after its
  // tof. The records in the delay line and those the old engines still held
  // are live input: they follow the averaged noise, none dropped. What the
  // old engines had already returned and was lined up stays for the outputs.
  const ReceiveQueue noise = noise_.createAverageNoise();
  InputQueue carried = aligner_.takeUnaligned();
  for (InputRecord& input : pending_) {
    carried.push_back(std::move(input));
  }
  pending_.clear();
  engines_.stop();
  engines_.launch();
  queueInput(createNullFrame(record::kRecordEof), true);
  queueInput(createNullFrame(record::kRecordTof), true);
  for (const ReceiveData& frame : noise) {
    queueInput(frame, true);
  }
  for (InputRecord& input : carried) {
    bound_.push(pending_, std::move(input), "input records");
  }
  FILE_LOG(logDEBUG) << "input records carried over to the new engines:" << carried.size();
  if (carried.empty()) {
    stream_open_ = true;  // the averaged noise follows a tof
  }
}

ReceiveData AppController::createNullFrame(int header) {
  ReceiveData frame(framesync::MMSE_FRAME_SIZE, 0);
  const ByteArray word = binary::pack<int32_t>(header, binary::LITTLE, binary::LITTLE);
  std::copy(word.begin(), word.end(), frame.begin());
  return frame;
}
