#ifndef KAVREL_TOOLS_AUDIOCONVERT_H
#define KAVREL_TOOLS_AUDIOCONVERT_H

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "FrameSync.h"

// Samples [begin, end) known to be speech.
struct SampleRange {
  long begin;
  long end;
};

// Parses "b-e,b-e,..." (sample positions); false for anything else.
bool parse_ranges(const std::string& text, std::vector<SampleRange>* ranges);

// Writes a whole signal as one frame-sync stream: tof, one data record per
// `count` samples (the last completed with zeros), eof. Records that overlap
// a range are bracketed by start and end marks, one pair per run of them.
void samples_to_framesync(const std::vector<short>& samples, int count, record::ByteOrder order,
                          const std::vector<SampleRange>& speech, std::ostream& out);

// Concatenates the payloads of the data records of a stream of `count`
// samples per record; every other record is skipped. Returns false with a
// message when the stream ends inside a record (the samples before it stay).
bool framesync_to_samples(std::istream& in, int count, record::ByteOrder order,
                          std::vector<short>& samples, std::string* error);

#endif  // KAVREL_TOOLS_AUDIOCONVERT_H
