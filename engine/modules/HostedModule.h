#ifndef KAVREL_MODULES_HOSTEDMODULE_H_
#define KAVREL_MODULES_HOSTEDMODULE_H_

#include <memory>

#include "QIROevent2.h"

class QIROoptions;

// The one interface every engine module implements and the pipeline host calls. The host makes
// each module with the shared event store, the shared options object and the address its output
// goes to, all three from the module table; a module never names the stage after it.
class HostedModule {
 public:
  HostedModule(QIROevent2* events, QIROoptions* options, int outputAddress)
      : events_(events), options_(options), outputAddress_(outputAddress) {}
  virtual ~HostedModule() = default;
  HostedModule(const HostedModule&) = delete;
  HostedModule& operator=(const HostedModule&) = delete;

  // Reads the module's options ("dummy", "-config=<path>") and builds its processing objects;
  // 0, or non-zero after the module's own message.
  virtual int Initialize(int argc, char** argv) = 0;
  // Element type codes and dimensions of the frames it takes and of those it makes; valid after
  // Initialize.
  virtual void GetDataParam(int* inType, int* inDim, int* outType, int* outDim) const = 0;
  // Handles one delivered event: `event->value` is its type, `event->data` a data event's record.
  virtual void Execute(int address, QIRO_Event* event) = 0;
  // Releases the processing objects; the argument is not used.
  virtual void Terminate(int unused) = 0;

  int OutputAddress() const { return outputAddress_; }

 protected:
  // One frame to where this module's output goes.
  void PutData(QIRO_Event* record) { events_->PutEvent(outputAddress_, EPV_DATA, record); }
  // One mark without data to where this module's output goes.
  void PutMark(int type) { events_->PutEvent(outputAddress_, type, nullptr); }
  // Answers a status request with type 1 or 2 to the host status address, where nothing is
  // queued; false for any other type.
  bool AnswerStatusRequest(int type);
  // What a module does with an event once its own work on it is done: start, end, cancel, eof
  // and tof go on to its output, status requests are answered, and data, init and unknown types
  // put nothing.
  void PassOn(int type);

  QIROevent2* const events_;
  QIROoptions* const options_;

 private:
  const int outputAddress_;
};

// How the module table makes a module.
template <class Module>
std::unique_ptr<HostedModule> CreateModule(QIROevent2* events, QIROoptions* options,
                                           int outputAddress) {
  return std::make_unique<Module>(events, options, outputAddress);
}

#endif  // KAVREL_MODULES_HOSTEDMODULE_H_
