/*
 * Sorts records by their type word into a sliding window of recent records and, outside an
 * utterance, into blocks of noise. add() drives both buffers and tells the caller when a renewal
 * is due; createAverageNoise() then reads the finished blocks without consuming them. The state
 * left by the last mark decides whether a data record counts as noise.
 */
#include "NoiseModel.h"

#include <array>
#include <string>
#include <utility>

#include "AppControllerError.h"
#include "DataBuilder.h"
#include "RecordType.h"
#include "log.h"

namespace {

// Samples of one record.
const std::size_t kFrameSamples = framesync::MMSE_DATA_SIZE / sizeof(short);
// Blocks that averaging uses, the newest ones.
const std::size_t kAveragedBlocks = app_controller::NOISE_QUE_SIZE - 1;

}  // namespace

// The record is counted before its type is checked, so one with an unknown type moves the count on
// but enters neither buffer.
bool NoiseModel::add(const ReceiveData& record) {
  const uint32_t header = static_cast<uint32_t>(framesync::headerOf(record));
  ++frame_count_;
  switch (header) {
    case record::kRecordData:
      addSendData(record);
      if (header_state_ != record::kRecordStart) {
        addNoiseData(record);
      }
      break;
    case record::kRecordStart:
    case record::kRecordEnd:
    case record::kRecordTof:
    case record::kRecordEof:
      FILE_LOG(logDEBUG) << "operation header :" << header;
      addSendData(record);
      header_state_ = header;
      break;
    default:
      throw AppControllerError("Invalid header type : " + std::to_string(header));
  }
  // The state needs its own test: ten or more data records into an utterance, the window holds
  // nothing but data too. A renewal that falls on a bad moment is not made up for; the next chance
  // comes a full period later.
  return frame_count_ % app_controller::NOISE_MODEL_RENEW_FREQ == 0 &&
         header_state_ != record::kRecordStart && checkBufferFrame();
}

void NoiseModel::addSendData(const ReceiveData& record) {
  send_buffer_.push_back(record);
  while (send_buffer_.size() > app_controller::NOISE_FRAME_SIZE) {
    send_buffer_.pop_front();
  }
}

// A partly filled block outlasts an utterance, so records from before and after it can share one
// block.
void NoiseModel::addNoiseData(const ReceiveData& record) {
  noise_tmp_.push_back(record);
  if (noise_tmp_.size() < app_controller::NOISE_FRAME_SIZE) {
    return;
  }
  noise_que_.push_back(std::move(noise_tmp_));
  // A moved-from container has an unspecified content; clearing it makes the next block start
  // empty.
  noise_tmp_.clear();
  // Older blocks would never be averaged again.
  while (noise_que_.size() > kAveragedBlocks) {
    noise_que_.pop_front();
  }
}

bool NoiseModel::checkBufferFrame() const {
  if (send_buffer_.size() < app_controller::NOISE_FRAME_SIZE) {
    return false;
  }
  for (const ReceiveData& frame : send_buffer_) {
    if (framesync::headerOf(frame) != record::kRecordData) {
      return false;
    }
  }
  return true;
}

ReceiveQueue NoiseModel::createAverageNoise() const {
  std::array<std::array<int64_t, kFrameSamples>, app_controller::NOISE_FRAME_SIZE> sums{};
  FrameSyncBuilder<short> builder;
  for (const ReceiveQueue& block : noise_que_) {
    for (std::size_t f = 0; f < block.size(); ++f) {
      const ReceiveData& frame = block[f];
      builder.build(frame.data(), static_cast<uint32_t>(frame.size()), binary::LITTLE,
                    binary::LITTLE);
      const std::vector<short>& samples = builder.getData();
      for (std::size_t s = 0; s < samples.size(); ++s) {
        // Records are summed by their position in the block, in 64 bits so that the total of
        // several shorts cannot overflow.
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
        binary::pack<int32_t>(record::kRecordData, binary::LITTLE, binary::LITTLE);
    const ByteArray payload = binary::pack<short>(samples.data(), static_cast<int>(kFrameSamples),
                                                  binary::LITTLE, binary::LITTLE);
    frame.insert(frame.end(), payload.begin(), payload.end());
    average.push_back(std::move(frame));
  }
  return average;
}

void NoiseModel::clear() {
  noise_que_.clear();
  send_buffer_.clear();
  noise_tmp_.clear();
  // Data that follows counts as noise at once, without waiting for a mark.
  header_state_ = record::kRecordTof;
}
