#ifndef BREVAN_APP_CONNECTOR_H
#define BREVAN_APP_CONNECTOR_H

#include <stdexcept>
#include <string>

#include "AppConnectorInterface.h"
#include "ChildProcess.h"

class AppConnectorError : public std::runtime_error {
 public:
  explicit AppConnectorError(const std::string& message)
      : std::runtime_error("[AppConnectorError] " + message) {}
};

// Runs one engine as a child process, its standard input and output on two
// pipes. Every failing system call raises AppConnectorError.
class AppConnector : public AppConnectorInterface {
 public:
  AppConnector() = default;
  AppConnector(const AppConnector&) = delete;
  AppConnector& operator=(const AppConnector&) = delete;

  bool initialize() override;
  // Stops the child (SIGTERM, then waits for it) and closes the pipes; does
  // nothing when no child is running.
  bool finalize() override;
  // Writes all of `block`. A child that has ended is a write failure, not a
  // SIGPIPE.
  int write(const char* block, uint32_t size) override;
  // One read of up to `size` bytes; the end of the child's output is a failure.
  int read(char* block, uint32_t size, uint32_t timeout) override;
  int readSome(char* block, uint32_t size, uint32_t timeout, uint32_t& count) override;
  // Starts `app` with the single argument `arg`, stopping a running child
  // first. A child that cannot run `app` ends at once with status 0.
  void launch(const std::string& app, const std::string& arg) override;
  int outputDescriptor() const override { return child_.fromChild; }
  bool hasEnded(std::string& how) override;
  virtual ~AppConnector();

  bool isOpen() const { return open_flag_; }

 private:
  bool open_flag_ = false;
  process::PipedChild child_;
};

#endif  // BREVAN_APP_CONNECTOR_H
