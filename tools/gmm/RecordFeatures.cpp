/*
 * Turns a stream of fixed-size records into feature vectors. Both read() calls share one loop that
 * reads a record, looks at its type code, decides whether a data record lies in speech and appends
 * the reduced vector. The buffers are members reused for each record, so an object can serve only
 * one read at a time, while the speech state and frame count start afresh with each call.
 */
#include "RecordFeatures.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "RecordLayout.h"

RecordFeatures::RecordFeatures(const KIND& source, const KIND& target, record::ByteOrder order,
                               FrameSelection selection)
    : source_dim_(source.get_veclen()),
      conv_(source, target),
      order_(order),
      selection_(selection),
      record_(record::FrameSyncRecordSize(sizeof(float), source.get_veclen())),
      source_(source.get_veclen()),
      target_(conv_.get_veclen()) {
  if (conv_.get_veclen() != target.get_veclen() || target.get_veclen() == 0) {
    throw std::invalid_argument("target kind is empty or not contained in the source kind");
  }
}

bool RecordFeatures::read(std::istream& in, FrameSet& out, std::string* error) {
  return read_records(in, nullptr, 0, out, error);
}

bool RecordFeatures::read(std::istream& in, const std::vector<SampleRange>& speech, int shift,
                          FrameSet& out, std::string* error) {
  if (shift < 1) throw std::invalid_argument("frame shift must be at least 1 sample");
  return read_records(in, &speech, shift, out, error);
}

bool RecordFeatures::read_records(std::istream& in, const std::vector<SampleRange>* speech,
                                  int shift, FrameSet& out, std::string* error) {
  if (out.dim != dim())
    throw std::invalid_argument("frame set dimension differs from the target kind");
  bool inside = false;
  long frame = 0;
  const std::streamsize size = static_cast<std::streamsize>(record_.size());
  while (true) {
    in.read(reinterpret_cast<char*>(record_.data()), size);
    const std::streamsize got = in.gcount();
    // Nothing read means the stream stopped on a record boundary, which is the normal end.
    if (got == 0) return true;
    if (got < size) {
      if (error) *error = "stream ends inside a record";
      return false;
    }
    const int32_t code = record::ReadTypeWord(record_.data(), order_);
    if (code == record::kRecordStart) inside = true;
    if (code == record::kRecordEnd || code == record::kRecordTof || code == record::kRecordEof)
      inside = false;
    if (code != record::kRecordData) continue;
    if (speech) {
      // Both intervals exclude their end: with a shift of 160, record 1 covers [160, 320), so a
      // range starting at 300 makes it speech and one starting at 320 does not.
      const long first = frame * shift, last = first + shift;
      inside = std::any_of(speech->begin(), speech->end(),
                           [&](const SampleRange& r) { return r.begin < last && first < r.end; });
      // Counted before the selection, so dropped data records still advance the position; marks do
      // not.
      ++frame;
    }
    if ((selection_ == FrameSelection::Speech && !inside) ||
        (selection_ == FrameSelection::NonSpeech && inside)) {
      continue;
    }
    for (int i = 0; i < source_dim_; ++i) {
      source_[i] = record::Load<float>(&record_[record::kFrameSyncHeaderSize + 4 * i], order_);
    }
    conv_.conv(source_.data(), target_.data());
    out.append(target_.data());
  }
}
