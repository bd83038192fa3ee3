/*
 * Converts a signal in memory to a stream of fixed-size records and back, one record at a time
 * through write_sample_record and read_sample_record. The stream carries neither the record length
 * nor the byte order, so both directions must be given the same `count` and `order`. Zeros that
 * complete the last record come back as samples, so the returned signal can be longer than the one
 * written.
 */
#include "AudioConvert.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

bool parse_ranges(const std::string& text, std::vector<SampleRange>* ranges) {
  ranges->clear();
  std::stringstream list(text);
  std::string item;
  while (std::getline(list, item, ',')) {
    if (item.empty()) continue;
    const char* p = item.c_str();
    char* end = nullptr;
    const long begin = std::strtol(p, &end, 10);
    // strtol leaves `end` at `p` when it finds no number. For "15-25" it stops at the '-', and the
    // second number is read from one past it.
    if (end == p || *end != '-') return false;
    p = end + 1;
    const long stop = std::strtol(p, &end, 10);
    if (end == p || *end != '\0' || begin < 0 || stop < begin) return false;
    ranges->push_back({begin, stop});
  }
  return true;
}

void samples_to_framesync(const std::vector<short>& samples, int count, record::ByteOrder order,
                          const std::vector<SampleRange>& speech, std::ostream& out) {
  if (count < 1) throw std::invalid_argument("samples per record must be at least 1");
  // Rounds up: 100 samples in records of 30 give (100 + 29) / 30 = 4 records, and an empty signal
  // gives none.
  const long records = (static_cast<long>(samples.size()) + count - 1) / count;
  auto is_speech = [&](long k) {
    const long first = k * count, last = first + count;
    return std::any_of(speech.begin(), speech.end(),
                       [&](const SampleRange& r) { return r.begin < last && first < r.end; });
  };
  std::vector<short> block(count);
  write_sample_record(out, record::kRecordTof, nullptr, count, order);
  bool inside = false;
  for (long k = 0; k < records; ++k) {
    const bool speech_record = is_speech(k);
    // A mark is written only when the state changes, ahead of the record that changes it, so
    // neighbouring speech records share one pair.
    if (speech_record != inside) {
      write_sample_record(out, speech_record ? record::kRecordStart : record::kRecordEnd, nullptr,
                          count, order);
      inside = speech_record;
    }
    const std::size_t pos = static_cast<std::size_t>(k) * count;
    const std::size_t n = std::min<std::size_t>(count, samples.size() - pos);
    std::fill(block.begin(), block.end(), 0);
    std::copy(samples.begin() + pos, samples.begin() + pos + n, block.begin());
    write_sample_record(out, record::kRecordData, block.data(), count, order);
  }
  // Speech that reaches the last record has no later record to trigger its end mark.
  if (inside) write_sample_record(out, record::kRecordEnd, nullptr, count, order);
  write_sample_record(out, record::kRecordEof, nullptr, count, order);
}

bool framesync_to_samples(std::istream& in, int count, record::ByteOrder order,
                          std::vector<short>& samples, std::string* error) {
  if (count < 1) throw std::invalid_argument("samples per record must be at least 1");
  std::vector<short> block(count);
  int32_t type = 0;
  try {
    while (read_sample_record(in, count, order, &type, block.data())) {
      // Appends, so samples already in the vector stay in front.
      if (type == record::kRecordData) samples.insert(samples.end(), block.begin(), block.end());
    }
  } catch (const std::runtime_error& e) {
    if (error) *error = e.what();
    return false;
  }
  return true;
}
