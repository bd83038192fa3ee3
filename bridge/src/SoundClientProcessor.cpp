/*
 * Turns a growing byte buffer into fixed-size records and one on/off state. Bytes are appended
 * first and parsed later: a process call walks an offset over the buffer, finds the next keyword,
 * lets its handler queue records or switch the state, and erases what was consumed once the walk
 * ends. A data packet still arriving stops the walk with the offset on its keyword, so the next
 * call parses it again from there. Finished records wait in a bounded queue until getSendData
 * takes them. Nothing here locks, so calls on one object must not overlap.
 */
#include "SoundClientProcessor.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "RecordType.h"
#include "common.h"
#include "log.h"

namespace {

// Records of 160 16-bit samples, the kind the suppressor takes.
constexpr std::size_t kRecordHeaderSize = framesync::HEADER_SIZE;
constexpr std::size_t kRecordPayloadSize = framesync::MMSE_DATA_SIZE;

// Codes for the packet keywords, not the types written into records: END has code 1, but the
// records it queues carry types 2 and 10.
enum KeywordCode { kData = 0, kEnd = 1, kCancel = 2, kBegin = 3, kEpdOn = 5, kEpdOff = 6 };

struct Keyword {
  const char* text;
  std::size_t size;
  KeywordCode code;
};

constexpr Keyword kKeywords[] = {
    {"DATA", 4, kData},   {"END", 3, kEnd},      {"CANCEL", 6, kCancel},
    {"BEGIN", 5, kBegin}, {"EPD_ON", 6, kEpdOn}, {"EPD_OFF", 7, kEpdOff},
};

// Bytes at the end of the buffer that may be the start of a keyword.
constexpr std::size_t kLongestKeywordStart = 6;
constexpr std::size_t kDataKeywordSize = 4;  // "DATA"
// Two line feeds close the keyword of every packet.
constexpr std::size_t kSeparatorSize = 2;
// "DATA", its blanks and its decimal length fit in this many bytes; a
// longer header is broken, not still arriving.
constexpr std::size_t kMaxDataHeaderSize = 32;
constexpr std::size_t kMaxLengthDigits = 10;

// The cast matters because isspace is undefined for a negative char. Line feeds count as blanks
// too.
bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

SoundClientProcessor::SoundClientProcessor() { initialize(); }

bool SoundClientProcessor::initialize() {
  recv_data_.clear();
  send_que_.clear();
  data_state_ = 1;
  epd_state_ = true;
  return true;
}

void SoundClientProcessor::addReceiveData(const ReceiveData& data) {
  recv_data_.insert(recv_data_.end(), data.begin(), data.end());
}

void SoundClientProcessor::process() {
  if (recv_data_.empty()) {
    return;
  }
  std::size_t offset = 0;
  while (processData(offset)) {
  }
  // Erased only after the loop, because data payloads are copied into records straight out of this
  // buffer.
  recv_data_.erase(recv_data_.begin(), recv_data_.begin() + static_cast<std::ptrdiff_t>(offset));
}

bool SoundClientProcessor::getSendData(ReceiveData& data) {
  if (send_que_.empty()) {
    return false;
  }
  data = std::move(send_que_.front());
  send_que_.pop_front();
  return true;
}

bool SoundClientProcessor::getEpdState() const { return epd_state_; }

bool SoundClientProcessor::processData(std::size_t& offset) {
  std::size_t position = 0;
  const int code = getNextHeader(offset, position);
  switch (code) {
    case kData:
      FILE_LOG(logDEBUG) << "receive sound client packet : data.";
      return processDataBlock(position, offset);
    case kEnd:
      FILE_LOG(logDEBUG) << "receive sound client packet : end.";
      processCmdBlock(position, "END", offset);
      addEndFrame();
      addEOFFrame();
      data_state_ = 1;
      return true;
    case kCancel:
      FILE_LOG(logDEBUG) << "receive sound client packet : cancel.";
      processCmdBlock(position, "CANCEL", offset);
      addEndFrame();
      addEOFFrame();
      data_state_ = 2;
      return true;
    case kBegin:
      FILE_LOG(logDEBUG) << "receive sound client packet : begin.";
      processCmdBlock(position, "BEGIN", offset);
      addTOFFrame();
      addStartFrame();
      data_state_ = 3;
      return true;
    case kEpdOn:
      FILE_LOG(logINFO) << "receive sound client packet : epd_on.";
      processCmdBlock(position, "EPD_ON", offset);
      epd_state_ = true;
      return true;
    case kEpdOff:
      FILE_LOG(logINFO) << "receive sound client packet : epd_off.";
      processCmdBlock(position, "EPD_OFF", offset);
      epd_state_ = false;
      return true;
    default: {
      // Nothing here can become a packet except a keyword whose first bytes
      // end the buffer; the rest is dropped now rather than kept until a
      // later packet, so noise cannot pile up.
      const std::size_t size = recv_data_.size();
      // max keeps consumed bytes from coming back: after a lone END with its line feeds, size and
      // offset are both 5, while the tail rule alone would give 0 and END would be taken again on
      // the next call.
      offset = std::max(offset, size - std::min(size, kLongestKeywordStart));
      return false;
    }
  }
}

int SoundClientProcessor::getNextHeader(std::size_t offset, std::size_t& position) const {
  const std::size_t size = recv_data_.size();
  // The earliest position wins, and no keyword is the start of another, so the table's order does
  // not matter. position is left alone when nothing matches.
  for (std::size_t at = offset; at < size; ++at) {
    for (const Keyword& keyword : kKeywords) {
      if (size - at >= keyword.size &&
          std::memcmp(recv_data_.data() + at, keyword.text, keyword.size) == 0) {
        position = at;
        return keyword.code;
      }
    }
  }
  return -1;
}

bool SoundClientProcessor::processDataBlock(std::size_t position, std::size_t& offset) {
  const std::size_t size = recv_data_.size();
  const char* bytes = recv_data_.data();
  const std::size_t header_limit = std::min(size, position + kMaxDataHeaderSize);
  std::size_t at = position + kDataKeywordSize;
  bool broken = at < size && !isBlank(bytes[at]);
  while (!broken && at < header_limit && isBlank(bytes[at])) {
    ++at;
  }
  const std::size_t digits_begin = at;
  uint64_t length = 0;
  while (!broken && at < header_limit && isDigit(bytes[at])) {
    length = length * 10 + static_cast<uint64_t>(bytes[at] - '0');
    // Set at the eleventh digit, so length stays below 100000000000 and cannot overflow.
    broken = at - digits_begin >= kMaxLengthDigits;
    ++at;
  }
  // This test and the next need at < size: a header that merely ends with the buffer may still be
  // arriving.
  if (!broken && at == header_limit && at < size) {
    broken = true;  // the header ran past its longest possible size
  }
  if (!broken && at < size && at == digits_begin) {
    broken = true;  // no decimal length after the keyword
  }
  if (!broken && length > MAX_PAYLOAD_SIZE) {
    broken = true;
  }
  if (broken) {
    FILE_LOG(logWARNING) << "drop broken sound client data packet header.";
    // Only the keyword is skipped, so a packet right behind the bad header is still found.
    offset = position + kDataKeywordSize;
    return true;
  }
  const std::size_t payload_begin = at + kSeparatorSize;
  // The first test keeps the unsigned subtraction from wrapping. It also holds back a length whose
  // digits are still arriving: with only "DATA 64" buffered, at is 7 and payload_begin 9, so 64 is
  // not taken for a 640 to come.
  if (payload_begin > size || size - payload_begin < length) {
    offset = position;  // wait for the rest of the packet
    return false;
  }
  addDataFrame(bytes + payload_begin, static_cast<std::size_t>(length));
  data_state_ = 0;
  offset = payload_begin + static_cast<std::size_t>(length);
  return true;
}

void SoundClientProcessor::processCmdBlock(std::size_t position, const char* keyword,
                                           std::size_t& offset) {
  // Clamped because the keyword may be the last thing buffered; otherwise process would erase past
  // the end. Line feeds that arrive later match no keyword and are passed over as noise.
  offset = std::min(recv_data_.size(), position + std::strlen(keyword) + kSeparatorSize);
}

void SoundClientProcessor::addTOFFrame() { addFrame(record::kRecordTof, nullptr, 0); }

void SoundClientProcessor::addStartFrame() { addFrame(record::kRecordStart, nullptr, 0); }

void SoundClientProcessor::addDataFrame(const char* payload, std::size_t size) {
  // A payload of 700 bytes gives pieces of 320, 320 and 60; one of 0 bytes gives no record.
  for (std::size_t done = 0; done < size; done += kRecordPayloadSize) {
    addFrame(record::kRecordData, payload + done, std::min(kRecordPayloadSize, size - done));
  }
}

void SoundClientProcessor::addEndFrame() { addFrame(record::kRecordEnd, nullptr, 0); }

void SoundClientProcessor::addEOFFrame() { addFrame(record::kRecordEof, nullptr, 0); }

void SoundClientProcessor::addFrame(int type, const char* payload, std::size_t size) {
  ReceiveData record(kRecordHeaderSize + kRecordPayloadSize, 0);
  const ByteArray code = binary::pack<int>(type, binary::LITTLE, binary::LITTLE);
  std::copy(code.begin(), code.end(), record.begin());
  // Mark records pass a null payload, which memcpy must not be given even for size 0.
  if (size > 0) {
    std::memcpy(record.data() + kRecordHeaderSize, payload, size);
  }
  if (send_que_.size() >= MAX_QUEUED_RECORDS) {
    send_que_.pop_front();
  }
  send_que_.push_back(std::move(record));
}
