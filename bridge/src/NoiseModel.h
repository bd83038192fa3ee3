#ifndef BREVAN_NOISE_MODEL_H
#define BREVAN_NOISE_MODEL_H

#include <cstdint>

#include "BinaryUtil.h"
#include "RecordType.h"
#include "common.h"

// The running noise model of the bridge, from the records handed to the ROS
// node: data records outside an utterance are collected in ten-record
// blocks, and every 500th record, when the last ten were data outside an
// utterance, the engines are due to be renewed on the average of the newest
// blocks. Only records, no processes: the caller renews the engines.
class NoiseModel {
 public:
  // Counts one record handed to the ROS node. True when the engines are due
  // for a renewal now. Throws AppControllerError for an unknown type word.
  bool add(const ReceiveData& record);
  // True when the last ten records handed to the ROS node are all data.
  bool checkBufferFrame() const;
  // Ten records, each the sample-by-sample mean (truncated toward zero) of
  // that record of the newest four blocks; silence while there is no block.
  ReceiveQueue createAverageNoise() const;
  // Drops the blocks and the last records, as at the start of a stream; the
  // count of records, which sets the pace of the renewals, stays.
  void clear();

 private:
  // Keeps the last ten records handed to the ROS node.
  void addSendData(const ReceiveData& record);
  // Collects one non-speech record into the block being filled.
  void addNoiseData(const ReceiveData& record);

  uint32_t frame_count_ = 0;
  // Finished blocks of ten records, oldest first; only the newest ones that
  // averaging uses are kept.
  NoiseQueue noise_que_;
  ReceiveQueue send_buffer_;
  ReceiveQueue noise_tmp_;
  // The type of the last record handed on that was not data.
  uint32_t header_state_ = record::kRecordTof;
};

#endif  // BREVAN_NOISE_MODEL_H
