#ifndef BREVAN_FAKE_APP_CONNECTOR_H
#define BREVAN_FAKE_APP_CONNECTOR_H

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "AppConnectorInterface.h"
#include "BinaryUtil.h"
#include "EnginePair.h"
#include "common.h"

// An engine without a process, for tests: it keeps what is written to it and
// hands out prepared output.
class FakeAppConnector : public AppConnectorInterface {
 public:
  // Tests derive fakes of their own from it.
  virtual ~FakeAppConnector() = default;
  bool initialize() override { return true; }
  bool finalize() override;
  int write(const char* block, uint32_t size) override;
  int read(char* block, uint32_t size, uint32_t timeout) override;
  // Reads, as a pipe does, all that is ready up to `size` bytes: the chunks
  // of `output` up to the next empty chunk. An empty chunk in front is one
  // read that finds nothing.
  int readSome(char* block, uint32_t size, uint32_t timeout, uint32_t& count) override;
  void launch(const std::string& app, const std::string& arg) override;
  // No process, so nothing to wait on.
  int outputDescriptor() const override { return -1; }

  // What the engine writes; an empty chunk ends what one read finds ready.
  std::deque<ByteArray> output;
  // What the bridge wrote, one entry per record of `record_size` bytes (both
  // engines take 324-byte records), so that a write of several records
  // shows them one by one; a write of another length stays one entry.
  std::vector<ByteArray> written;
  std::size_t record_size = framesync::MMSE_FRAME_SIZE;
  std::string app;
  std::string setting;
  bool fail_launch = false;
  bool finalize_result = true;
  bool running = false;
  int finalize_count = 0;
};

// An engine whose output pipe fails on every read, as one that has ended.
class BrokenPipeConnector final : public FakeAppConnector {
 public:
  int readSome(char* block, uint32_t size, uint32_t timeout, uint32_t& count) override;
};

// Makes the fakes of an engine pair and keeps them in the order they were made:
// the voice-activity engine of a launch first, then its noise suppressor.
class FakeEngines {
 public:
  EnginePair::ConnectorFactory factory();
  FakeAppConnector& vad(std::size_t launch = 0) { return *made_.at(2 * launch); }
  FakeAppConnector& mmse(std::size_t launch = 0) { return *made_.at(2 * launch + 1); }
  std::size_t launches() const { return made_.size() / 2; }
  // The connector made as number `index` (counting from 0) fails to launch.
  int fail_index = -1;

 private:
  std::vector<std::shared_ptr<FakeAppConnector>> made_;
};

// A frame-sync record of `size` bytes: header word, then `fill` in every
// payload byte.
ByteArray makeRecord(int header, std::size_t size, char fill = 0);

#endif  // BREVAN_FAKE_APP_CONNECTOR_H
