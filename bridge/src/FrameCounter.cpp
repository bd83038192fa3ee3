#include "FrameCounter.h"

#include <sstream>

#include "common.h"

void FrameCounter::count(const ReceiveData& frame) {
  switch (framesync::headerOf(frame)) {
    case framesync::HEADER_DATA:
      ++data;
      break;
    case framesync::HEADER_START:
      ++start;
      break;
    case framesync::HEADER_END:
      ++end;
      break;
    case framesync::HEADER_TOF:
      ++tof;
      break;
    case framesync::HEADER_EOF:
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
