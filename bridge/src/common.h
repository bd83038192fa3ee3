#ifndef BREVAN_COMMON_H
#define BREVAN_COMMON_H

#include <cstdint>
#include <deque>

#include "BinaryUtil.h"
#include "RecordLayout.h"

// Record sizes of the frame-sync streams between the bridge, its engines and
// the speech service.
namespace framesync {

constexpr uint32_t HEADER_SIZE = record::kFrameSyncHeaderSize;
// A record of the noise-suppression engine: header and 160 16-bit samples.
constexpr uint32_t MMSE_FRAME_SIZE = record::FrameSyncRecordSize(sizeof(int16_t), 160);
constexpr uint32_t MMSE_DATA_SIZE = MMSE_FRAME_SIZE - HEADER_SIZE;
// A record of the voice-activity engine: header and 25 float features.
constexpr uint32_t VAD_FRAME_SIZE = record::FrameSyncRecordSize(sizeof(float), 25);
constexpr uint32_t VAD_DATA_SIZE = VAD_FRAME_SIZE - HEADER_SIZE;
// A record of the data connection.
constexpr uint32_t VOICE_SERVER_FRAME_SIZE = MMSE_FRAME_SIZE;
constexpr uint32_t VOICE_SERVER_DATA_SIZE = MMSE_DATA_SIZE;

// The header word of a record, least significant byte first. Throws
// std::invalid_argument when `size` is shorter than a header.
int32_t headerOf(const char* data, uint32_t size);
inline int32_t headerOf(const ReceiveData& frame) {
  return headerOf(frame.data(), static_cast<uint32_t>(frame.size()));
}

}  // namespace framesync

// Counts of the running noise model.
namespace app_controller {

// Frames in one noise block, and in the averaged noise fed to a new suppressor.
constexpr uint32_t NOISE_FRAME_SIZE = 10;
// Averaging keeps fewer than this many of the newest noise blocks.
constexpr uint32_t NOISE_QUE_SIZE = 5;
// Frames handed to the ROS node between two attempts to renew the noise model.
constexpr uint32_t NOISE_MODEL_RENEW_FREQ = 500;

}  // namespace app_controller

// Noise blocks, oldest first.
typedef std::deque<ReceiveQueue> NoiseQueue;

#endif  // BREVAN_COMMON_H
