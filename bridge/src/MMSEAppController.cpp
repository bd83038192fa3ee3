#include "MMSEAppController.h"

#include <array>
#include <utility>

#include "DataBuilder.h"
#include "log.h"

namespace {

// Frames waiting in the delay line in front of the engines.
const std::size_t kDelayFrames = 9;
// Samples of one frame.
const std::size_t kFrameSamples = framesync::MMSE_DATA_SIZE / sizeof(short);
// Noise blocks that averaging uses, the newest ones.
const std::size_t kAveragedBlocks = app_controller::NOISE_QUE_SIZE - 1;

bool knownHeader(int32_t header) {
  switch (header) {
    case framesync::HEADER_DATA:
    case framesync::HEADER_START:
    case framesync::HEADER_END:
    case framesync::HEADER_TOF:
    case framesync::HEADER_EOF:
      return true;
    default:
      return false;
  }
}

}  // namespace

MMSEAppController::MMSEAppController() : app_(std::make_shared<AppController>()) {}

MMSEAppController::MMSEAppController(AppController::ConnectorFactory make_connector)
    : app_(std::make_shared<AppController>(std::move(make_connector))) {}

bool MMSEAppController::initialize(const std::string& app_dir, const std::string& mmse_setting,
                                   const std::string& vad_setting) {
  frame_count_ = 0;
  header_state_ = framesync::HEADER_TOF;
  noise_que_.clear();
  noise_tmp_.clear();
  send_buffer_.clear();
  return app_->initialize(app_dir, mmse_setting, vad_setting);
}

bool MMSEAppController::launch() {
  stream_open_ = false;
  return app_->launch();
}

bool MMSEAppController::finalize() { return app_->finalize(); }

bool MMSEAppController::process() {
  app_->process();
  return true;
}

void MMSEAppController::addReceiveData(const ReceiveData& data) {
  // A corrupt or hostile record must not reach the engines: they would drop
  // it silently and put the three streams out of step.
  if (data.size() != framesync::MMSE_FRAME_SIZE) {
    FILE_LOG(logWARNING) << "Record of " << data.size() << " bytes dropped.";
    return;
  }
  const int32_t header = framesync::headerOf(data);
  if (!knownHeader(header)) {
    FILE_LOG(logWARNING) << "Record of unknown type " << header << " dropped.";
    return;
  }
  send_que_.push_back(data);
  while (send_que_.size() > kDelayFrames) {
    forward(send_que_.front());
    send_que_.pop_front();
  }
}

void MMSEAppController::forward(const ReceiveData& data) {
  switch (framesync::headerOf(data)) {
    case framesync::HEADER_TOF:
      stream_open_ = true;
      break;
    case framesync::HEADER_EOF:
      if (!stream_open_) {
        FILE_LOG(logDEBUG) << "eof outside a stream dropped.";
        return;
      }
      stream_open_ = false;
      break;
    case framesync::HEADER_DATA:
      // The voice-activity engine drops data outside a stream: the three
      // streams would never line up and nothing would come back.
      if (!stream_open_) {
        if (!tofless_reported_) {
          FILE_LOG(logWARNING) << "Records arrived without a tof in front of them: the engines "
                                  "get a tof of the bridge's own (reported once).";
          tofless_reported_ = true;
        }
        app_->addSyntheticData(createNullFrame(framesync::HEADER_TOF));
        stream_open_ = true;
      }
      break;
    default:
      break;
  }
  app_->addReceiveData(data);
}

bool MMSEAppController::getMMSEData(ReceiveData& data) { return app_->getMMSEData(data); }

bool MMSEAppController::getServerData(ReceiveData& data) {
  if (!app_->getServerData(data)) {
    return false;
  }
  addVADData(data);
  return true;
}

void MMSEAppController::clearProcessData() { app_->clearProcessData(); }

void MMSEAppController::clearData() {
  app_->clearData();
  noise_que_.clear();
  send_buffer_.clear();
  noise_tmp_.clear();
  header_state_ = framesync::HEADER_TOF;
}

void MMSEAppController::addVADData(const ReceiveData& data) {
  const uint32_t header = static_cast<uint32_t>(framesync::headerOf(data));
  ++frame_count_;
  switch (header) {
    case framesync::HEADER_DATA:
      addSendData(data);
      if (header_state_ != framesync::HEADER_START) {
        addNoiseData(data);
      }
      break;
    case framesync::HEADER_START:
    case framesync::HEADER_END:
    case framesync::HEADER_TOF:
    case framesync::HEADER_EOF:
      FILE_LOG(logDEBUG) << "operation header :" << header;
      addSendData(data);
      header_state_ = header;
      break;
    default:
      throw AppControllerError("Invalid header type : " + std::to_string(header));
  }
  if (frame_count_ % app_controller::NOISE_MODEL_RENEW_FREQ == 0 &&
      header_state_ != framesync::HEADER_START && checkBufferFrame()) {
    // The engines may already have marked the start of the next utterance in
    // records not handed on yet; restarting them would cut it in two.
    if (app_->inUtterance()) {
      FILE_LOG(logDEBUG) << "noise model renewal skipped: an utterance has begun.";
      return;
    }
    FILE_LOG(logINFO) << "renew noize model.";
    renewNoiseModel();
  }
}

void MMSEAppController::addSendData(const ReceiveData& data) {
  send_buffer_.push_back(data);
  while (send_buffer_.size() > app_controller::NOISE_FRAME_SIZE) {
    send_buffer_.pop_front();
  }
}

void MMSEAppController::addNoiseData(const ReceiveData& data) {
  noise_tmp_.push_back(data);
  if (noise_tmp_.size() < app_controller::NOISE_FRAME_SIZE) {
    return;
  }
  noise_que_.push_back(std::move(noise_tmp_));
  noise_tmp_.clear();
  // Older blocks would never be averaged again.
  while (noise_que_.size() > kAveragedBlocks) {
    noise_que_.pop_front();
  }
}

bool MMSEAppController::checkBufferFrame() const {
  if (send_buffer_.size() < app_controller::NOISE_FRAME_SIZE) {
    return false;
  }
  for (const ReceiveData& frame : send_buffer_) {
    if (framesync::headerOf(frame) != framesync::HEADER_DATA) {
      return false;
    }
  }
  return true;
}

ReceiveQueue MMSEAppController::createAverageNoise() const {
  std::array<std::array<int64_t, kFrameSamples>, app_controller::NOISE_FRAME_SIZE> sums{};
  FrameSyncBuilder<short> builder;
  for (const ReceiveQueue& block : noise_que_) {
    for (std::size_t f = 0; f < block.size(); ++f) {
      const ReceiveData& frame = block[f];
      builder.build(frame.data(), static_cast<uint32_t>(frame.size()), binary::LITTLE,
                    binary::LITTLE);
      const std::vector<short>& samples = builder.getData();
      for (std::size_t s = 0; s < samples.size(); ++s) {
        sums.at(f).at(s) += samples[s];
      }
    }
  }
  // Without any block the average is silence rather than a division by zero.
  const int64_t blocks = noise_que_.empty() ? 1 : static_cast<int64_t>(noise_que_.size());
  ReceiveQueue average;
  for (const auto& row : sums) {
    std::array<short, kFrameSamples> samples;
    for (std::size_t s = 0; s < kFrameSamples; ++s) {
      // Integer division truncates toward zero, as the noise model is defined.
      samples[s] = static_cast<short>(row[s] / blocks);
    }
    ReceiveData frame =
        binary::pack<int32_t>(framesync::HEADER_DATA, binary::LITTLE, binary::LITTLE);
    const ByteArray payload = binary::pack<short>(samples.data(), static_cast<int>(kFrameSamples),
                                                  binary::LITTLE, binary::LITTLE);
    frame.insert(frame.end(), payload.begin(), payload.end());
    average.push_back(std::move(frame));
  }
  return average;
}

void MMSEAppController::renewNoiseModel() {
  FILE_LOG(logDEBUG) << "clear bufffer size:" << send_que_.size();
  // The new suppressor takes its noise estimate from the frames after its
  // tof. The frames in the delay line and those the old engines still held
  // are live input: they follow the averaged noise, none dropped.
  ReceiveQueue priming;
  priming.push_back(createNullFrame(framesync::HEADER_EOF));
  priming.push_back(createNullFrame(framesync::HEADER_TOF));
  for (ReceiveData& frame : createAverageNoise()) {
    priming.push_back(std::move(frame));
  }
  const std::size_t carried = app_->restart(priming);
  FILE_LOG(logDEBUG) << "input records carried over to the new engines:" << carried;
  if (carried == 0) {
    stream_open_ = true;  // the averaged noise follows a tof
  }
}

ReceiveData MMSEAppController::createNullFrame(int header) {
  ReceiveData frame(framesync::MMSE_FRAME_SIZE, 0);
  const ByteArray word = binary::pack<int32_t>(header, binary::LITTLE, binary::LITTLE);
  std::copy(word.begin(), word.end(), frame.begin());
  return frame;
}
