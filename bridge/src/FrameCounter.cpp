/*
 * Tallies records by header word; EnginePair counts each suppressor record here, then logs and
 * resets the tallies at an eof record.
 */
#include "FrameCounter.h"

#include <sstream>

#include "RecordType.h"
#include "common.h"

void FrameCounter::count(const ReceiveData& frame) {
  // The header is read before any counter changes, so a record that is too short leaves the
  // tallies as they were.
  switch (framesync::headerOf(frame)) {
    case record::kRecordData:
      ++data;
      break;
    case record::kRecordStart:
      ++start;
      break;
    case record::kRecordEnd:
      ++end;
      break;
    case record::kRecordTof:
      ++tof;
      break;
    case record::kRecordEof:
      ++eof;
      break;
    default:
      ++unknown;
      break;
  }
}

void FrameCounter::reset() {
  data = 0;
  eof = 0;
  tof = 0;
  start = 0;
  end = 0;
}

std::string FrameCounter::str() const {
  std::ostringstream text;
  text << "data:" << data << " start:" << start << " end:" << end << " tof:" << tof
       << " eof:" << eof << " unknown:" << unknown;
  return text.str();
}
