#ifndef BREVAN_APP_CONNECTOR_INTERFACE_H
#define BREVAN_APP_CONNECTOR_INTERFACE_H

#include <cstdint>
#include <memory>
#include <string>

// A link to one engine process: records written to its input, records read
// from its output.
class AppConnectorInterface {
 public:
  virtual bool initialize() = 0;
  virtual bool finalize() = 0;
  // 0 once the record is written; a failure raises.
  virtual int write(const char* block, uint32_t size) = 0;
  // 0 when bytes were read into `block`, 1 when nothing arrived within
  // `timeout` milliseconds.
  virtual int read(char* block, uint32_t size, uint32_t timeout) = 0;
  virtual void launch(const std::string& app, const std::string& arg) = 0;
  // As read, and `count` gets the number of bytes read (0 on a time-out): a
  // record can arrive in pieces, and only the caller can put it together.
  virtual int readSome(char* block, uint32_t size, uint32_t timeout, uint32_t& count) = 0;
  // The descriptor the engine's records are read from, for a caller that
  // waits on several links at once; -1 while no engine runs.
  virtual int outputDescriptor() const = 0;
  // True once the engine process has ended, with how it ended ("exit status
  // 1", "signal 9") in `how`. The process is left for finalize to collect.
  virtual bool hasEnded(std::string& /*how*/) { return false; }

 protected:
  // Owners hold a connector through AppConnectorPtr made from the concrete
  // class, which deletes it as that class.
  ~AppConnectorInterface() = default;
};

typedef std::shared_ptr<AppConnectorInterface> AppConnectorPtr;

#endif  // BREVAN_APP_CONNECTOR_INTERFACE_H
