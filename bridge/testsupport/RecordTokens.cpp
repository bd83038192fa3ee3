/*
 * Translates between short tokens and frame-sync records in both directions, so that tests can
 * write streams and compare results as lists of words.
 */
#include "RecordTokens.h"

#include <exception>

#include "FakeAppConnector.h"
#include "RecordType.h"
#include "common.h"

ByteArray recordOf(const std::string& token, std::size_t size) {
  if (token == "tof") return makeRecord(record::kRecordTof, size);
  if (token == "eof") return makeRecord(record::kRecordEof, size);
  if (token == "start") return makeRecord(record::kRecordStart, size);
  if (token == "end") return makeRecord(record::kRecordEnd, size);
  // For "d3" the digits after the letter give 3, which fills the payload.
  if (token[0] == 'd') {
    return makeRecord(record::kRecordData, size, static_cast<char>(std::stoi(token.substr(1))));
  }
  // A bare number becomes the header itself; stoi throws on text that does not start with one.
  return makeRecord(std::stoi(token), size);
}

std::string tokenOf(const ReceiveData& record) {
  switch (framesync::headerOf(record)) {
    case record::kRecordTof:
      return "tof";
    case record::kRecordEof:
      return "eof";
    case record::kRecordStart:
      return "start";
    case record::kRecordEnd:
      return "end";
    case record::kRecordData:
      // One byte is enough, since recordOf puts the same tag in the whole payload.
      return "d" + std::to_string(record.back());
    default:
      return std::to_string(framesync::headerOf(record));
  }
}

ByteArray streamOf(const Tokens& tokens, std::size_t size) {
  ByteArray bytes;
  for (const std::string& token : tokens) {
    const ByteArray one = recordOf(token, size);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  return bytes;
}

// Something thrown that is not a std::exception passes through to the caller.
std::string errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}
