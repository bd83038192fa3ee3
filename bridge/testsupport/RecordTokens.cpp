#include "RecordTokens.h"

#include <exception>

#include "FakeAppConnector.h"
#include "common.h"

ByteArray recordOf(const std::string& token, std::size_t size) {
  if (token == "tof") return makeRecord(framesync::HEADER_TOF, size);
  if (token == "eof") return makeRecord(framesync::HEADER_EOF, size);
  if (token == "start") return makeRecord(framesync::HEADER_START, size);
  if (token == "end") return makeRecord(framesync::HEADER_END, size);
  if (token[0] == 'd') {
    return makeRecord(framesync::HEADER_DATA, size, static_cast<char>(std::stoi(token.substr(1))));
  }
  return makeRecord(std::stoi(token), size);
}

std::string tokenOf(const ReceiveData& record) {
  switch (framesync::headerOf(record)) {
    case framesync::HEADER_TOF:
      return "tof";
    case framesync::HEADER_EOF:
      return "eof";
    case framesync::HEADER_START:
      return "start";
    case framesync::HEADER_END:
      return "end";
    case framesync::HEADER_DATA:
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

std::string errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}
