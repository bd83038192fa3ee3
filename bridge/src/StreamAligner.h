#ifndef BREVAN_STREAM_ALIGNER_H
#define BREVAN_STREAM_ALIGNER_H

#include <cstddef>
#include <deque>

#include "BinaryUtil.h"
#include "QueueBound.h"

// An input record given to the engines, and whether the bridge made it (a
// tof put in front of a stream, the averaged noise of a renewal): such a
// record keeps the streams in step but is never handed out.
struct InputRecord {
  ReceiveData data;
  bool synthetic;
};
typedef std::deque<InputRecord> InputQueue;

// Lines up the three streams of the engine pair record by record: the input
// records given to the suppressor, the suppressor's records and the
// voice-activity engine's records. Out come suppressed records for the
// speech service and input records, cut into utterances by the
// voice-activity marks, for the ROS node; a mark goes into both as a
// 324-byte record of its header word and zeros.
//
// The rules, for the heads of the three streams: until all three begin with
// a tof, each drops what precedes its own; a voice-activity data or eof
// record takes one record of each other stream into the outputs; a
// voice-activity start or end is a mark and takes nothing else. Only
// records, no processes: the caller feeds what the engines returned.
class StreamAligner {
 public:
  // Queues share `bound` with the caller's, so that one WARNING line says
  // that any of them overflowed.
  explicit StreamAligner(QueueBound& bound) : bound_(bound) {}

  // An input record just given to the suppressor. A start or end of the
  // speech service takes no part: the suppressor passes it on, but the
  // voice-activity engine returns nothing for it.
  void addInput(InputRecord input);
  // A record of the suppressor; its marks and unknown codes take no part.
  void addSuppressed(ReceiveData record);
  // A record of the voice-activity engine.
  void addActivity(ReceiveData record);
  // Lines up all that can be. Throws AppControllerError for a voice-activity
  // record of an unknown type, and std::invalid_argument for a record
  // shorter than a header word.
  void align();

  // The next lined-up record for the speech service; false when none.
  bool takeForService(ReceiveData& record);
  // The next lined-up record for the ROS node; false when none.
  bool takeForRos(ReceiveData& record);
  // Drops the lined-up records not taken yet.
  void clearOutputs();
  // Drops everything, and no utterance is open.
  void clear();
  // For new engines: hands back the input records not lined up yet, oldest
  // first, and drops the engines' records that were waiting for them; the
  // lined-up records stay for the outputs, and no utterance is open.
  InputQueue takeUnaligned();

  // Input records given to the suppressor and not lined up yet.
  std::size_t inFlight() const { return inputs_.size(); }
  // True while the last mark lined up is a start.
  bool inUtterance() const { return utterance_open_; }
  // Records in all queues together.
  std::size_t queued() const;

 private:
  // Moves the heads of the three streams on: suppressed and input records
  // to the outputs, the voice-activity record dropped.
  void emitResult();
  // A mark into both outputs, taking only the voice-activity record.
  void emitMark();

  QueueBound& bound_;
  InputQueue inputs_;
  ReceiveQueue suppressed_;
  ReceiveQueue activity_;
  ReceiveQueue for_service_;
  ReceiveQueue for_ros_;
  bool utterance_open_ = false;
};

#endif  // BREVAN_STREAM_ALIGNER_H
