/*
 * Plays an engine in memory: writes are cut into records and kept, and reads are served from the
 * queue of prepared chunks. FakeEngines hands such fakes to an engine pair through its factory and
 * keeps a shared pointer to each for the test to inspect.
 */
#include "FakeAppConnector.h"

#include <algorithm>
#include <cstring>

#include "AppConnector.h"

bool FakeAppConnector::finalize() {
  ++finalize_count;
  running = false;
  return finalize_result;
}

int FakeAppConnector::write(const char* block, uint32_t size) {
  // The zero test comes first because it guards the remainder against a division by zero.
  if (record_size == 0 || size % record_size != 0) {
    written.emplace_back(block, block + size);
    return 0;
  }
  for (uint32_t at = 0; at < size; at += static_cast<uint32_t>(record_size)) {
    written.emplace_back(block + at, block + at + record_size);
  }
  return 0;
}

int FakeAppConnector::read(char* block, uint32_t size, uint32_t timeout) {
  uint32_t count = 0;
  return readSome(block, size, timeout, count);
}

int FakeAppConnector::readSome(char* block, uint32_t size, uint32_t, uint32_t& count) {
  count = 0;
  // The empty chunk is used up here, so the next read goes on with what follows it.
  if (!output.empty() && output.front().empty()) {
    output.pop_front();
    return 1;
  }
  // With chunks of 200, 124 and 0 bytes, a read of 500 returns 324 and stops at the empty one.
  while (count < size && !output.empty() && !output.front().empty()) {
    ByteArray& chunk = output.front();
    const uint32_t part = std::min<uint32_t>(size - count, static_cast<uint32_t>(chunk.size()));
    std::memcpy(block + count, chunk.data(), part);
    chunk.erase(chunk.begin(), chunk.begin() + part);
    count += part;
    if (chunk.empty()) {
      output.pop_front();
    }
  }
  return count > 0 ? 0 : 1;
}

int BrokenPipeConnector::readSome(char*, uint32_t, uint32_t, uint32_t&) {
  throw AppConnectorError("Pipe read failed. error : end of stream");
}

void FakeAppConnector::launch(const std::string& app_path, const std::string& arg) {
  if (fail_launch) {
    throw AppConnectorError("fork failed.");
  }
  app = app_path;
  setting = arg;
  running = true;
}

EnginePair::ConnectorFactory FakeEngines::factory() {
  return [this]() -> AppConnectorPtr {
    auto fake = std::make_shared<FakeAppConnector>();
    // The size before push_back is this fake's index: fail_index 1 hits the first launch's noise
    // suppressor.
    fake->fail_launch = static_cast<int>(made_.size()) == fail_index;
    made_.push_back(fake);
    return fake;
  };
}

ByteArray makeRecord(int header, std::size_t size, char fill) {
  ByteArray record(size, fill);
  const ByteArray word = binary::pack<int32_t>(header, binary::LITTLE, binary::LITTLE);
  // The copy does not grow the record, so size must have room for the header word.
  std::copy(word.begin(), word.end(), record.begin());
  return record;
}
