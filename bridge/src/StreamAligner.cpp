/*
 * Pairs three record streams by comparing only the header words at their heads. The add methods
 * filter and queue records, align() consumes the heads until one stream runs dry, and the take
 * methods then drain two output queues that are filled in step. Records that cannot be paired yet
 * stay queued for a later align(), so callers may feed the streams at different rates.
 */
#include "StreamAligner.h"

#include <algorithm>
#include <string>
#include <utility>

#include "AppControllerError.h"
#include "RecordType.h"
#include "common.h"


void StreamAligner::addInput(InputRecord input) {
  // The header is read before the move below, and a record too short to have one throws here
  // without being queued.
  const int header = framesync::headerOf(input.data);
  if (header != record::kRecordStart && header != record::kRecordEnd) {
    inputs_.push_back(std::move(input));
  }
}

void StreamAligner::addSuppressed(ReceiveData record) {
  const int header = framesync::headerOf(record);
  if (header == record::kRecordData || header == record::kRecordTof ||
      header == record::kRecordEof) {
    bound_.push(suppressed_, std::move(record), "suppressed records");
  }
}

void StreamAligner::addActivity(ReceiveData record) {
  bound_.push(activity_, std::move(record), "voice-activity records");
}

void StreamAligner::align() {
  // Each pass pops at least one head or throws, so the loop ends. Even a mark, which uses only the
  // activity record, waits until the other two streams have a head.
  while (!suppressed_.empty() && !activity_.empty() && !inputs_.empty()) {
    const int vad = framesync::headerOf(activity_.front());
    const bool mmse_tof = framesync::headerOf(suppressed_.front()) == record::kRecordTof;
    const bool server_tof = framesync::headerOf(inputs_.front().data) == record::kRecordTof;

    // Until all three streams begin with a tof, each drops what precedes its own.
    if (vad == record::kRecordTof) {
      if (!server_tof) {
        inputs_.pop_front();
      } else if (!mmse_tof) {
        suppressed_.pop_front();
      } else {
        emitResult();
      }
    } else if (mmse_tof) {
      if (!server_tof) {
        inputs_.pop_front();
      } else {
        // Whatever stands before the activity tof goes, marks and unknown types included, so a
        // start dropped here opens no utterance.
        activity_.pop_front();
      }
    } else if (server_tof) {
      suppressed_.pop_front();
    } else if (vad == record::kRecordData || vad == record::kRecordEof) {
      // With inputs d1 d2 tof, suppressed d4 tof and activity d6 d7 tof, d1 and d4 go out here
      // first; d2 and then d7 are dropped before the tofs pair.
      emitResult();
    } else if (vad == record::kRecordStart || vad == record::kRecordEnd) {
      emitMark();
    } else {
      // The offending record stays at the head, so calling align() again throws again until the
      // activity queue is cleared.
      throw AppControllerError("Invalid header type : " + std::to_string(vad));
    }
  }
}

void StreamAligner::emitResult() {
  // A tof or eof lined up begins or ends a stream: no utterance is open.
  if (framesync::headerOf(activity_.front()) != record::kRecordData) {
    utterance_open_ = false;
  }
  // The suppressed partner of a synthetic input is withheld too, yet all three heads are popped
  // below, which keeps later records paired.
  if (!inputs_.front().synthetic) {
    bound_.push(for_service_, std::move(suppressed_.front()), "records for the service");
    bound_.push(for_ros_, std::move(inputs_.front().data), "records for the ROS node");
  }
  suppressed_.pop_front();
  inputs_.pop_front();
  activity_.pop_front();
}

void StreamAligner::emitMark() {
  ReceiveData mark(framesync::MMSE_FRAME_SIZE, 0);
  // This reference is valid only until the pop at the end, so the header is copied out first.
  const ReceiveData& vad_record = activity_.front();
  std::copy(vad_record.begin(), vad_record.begin() + framesync::HEADER_SIZE, mark.begin());
  utterance_open_ = framesync::headerOf(mark) == record::kRecordStart;
  bound_.push(for_service_, mark, "records for the service");
  bound_.push(for_ros_, std::move(mark), "records for the ROS node");
  activity_.pop_front();
}

namespace {

bool takeFront(ReceiveQueue& queue, ReceiveData& record) {
  if (queue.empty()) {
    return false;
  }
  // The caller's record is overwritten only when true is returned.
  record = std::move(queue.front());
  queue.pop_front();
  return true;
}

}  // namespace

bool StreamAligner::takeForService(ReceiveData& record) { return takeFront(for_service_, record); }

bool StreamAligner::takeForRos(ReceiveData& record) { return takeFront(for_ros_, record); }

void StreamAligner::clearOutputs() {
  for_service_.clear();
  for_ros_.clear();
}

void StreamAligner::clear() {
  inputs_.clear();
  suppressed_.clear();
  activity_.clear();
  clearOutputs();
  utterance_open_ = false;
}

InputQueue StreamAligner::takeUnaligned() {
  InputQueue unaligned = std::move(inputs_);
  // A moved-from deque has unspecified contents, so it is cleared explicitly to make inFlight()
  // zero.
  inputs_.clear();
  suppressed_.clear();
  activity_.clear();
  utterance_open_ = false;
  return unaligned;
}

std::size_t StreamAligner::queued() const {
  // A mark counts twice here, once in each output queue.
  return inputs_.size() + suppressed_.size() + activity_.size() + for_service_.size() +
         for_ros_.size();
}
