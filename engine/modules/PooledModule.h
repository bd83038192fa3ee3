#ifndef KAVREL_MODULES_POOLEDMODULE_H_
#define KAVREL_MODULES_POOLEDMODULE_H_

#include <string>

#include "HostedModule.h"
#include "ModuleOptionReader.h"
#include "RecordPool.h"

// What the modules that make their own output records of `Element` (short samples or float
// features) have alike: their option set, read from ("dummy", "-config=<path>") with their block
// of defaults, their pool of output records, and the course of an event through Execute. Each
// module keeps its options, its processing objects and what it does with a frame, an end and a
// tof.
template <class Element>
class PooledModule : public HostedModule {
 public:
  // Reuses the pool from its first record, does nothing before Initialize, after Terminate or
  // without an event, and hands a data event's record to OnData and any other event to OnMark.
  void Execute(int address, QIRO_Event* event) final;

  // The next output record of this Execute call; null after a message when none can be
  // allocated.
  QIRO_Event* GetLocalEvent() { return pool_.Next(); }

 protected:
  // `name` is the module's name in the settings ("QIROmmse"); the pool's messages begin with
  // "<name>_execute: ".
  PooledModule(QIROevent2* events, QIROoptions* options, int outputAddress, const char* name);

  // Reads the option set from the arguments with the module's block of defaults; false after
  // "@<name> ERROR: Invalid argument.\n".
  bool ReadOptionSet(int argc, char** argv, const std::string& defaults);
  // Typed reads of the option set read last, with the module's own messages.
  ModuleOptionReader OptionReader(OptionMessageQuirks quirks = {}) const;

  // Hands on one output record after another while ready() says a frame is ready, each filled
  // by fill(elements); stops early when no record can be allocated (after the pool's message).
  template <class Ready, class Fill>
  void PutReady(Ready ready, Fill fill) {
    while (ready()) {
      QIRO_Event* record = GetLocalEvent();
      if (record == nullptr) return;
      fill(static_cast<Element*>(record->data));
      PutData(record);
    }
  }

  RecordPool<Element> pool_;

 private:
  // Whether the processing objects are built: Initialize has made them and Terminate has not
  // released them yet.
  virtual bool Built() const = 0;
  // One frame of a data event (its record, which has an element array).
  virtual void OnData(const QIRO_Event& record) = 0;
  // An event without data: an end flushes (OnEnd), a tof starts a new stream (OnTof), then the
  // event goes on as PassOn says.
  virtual void OnMark(int type);
  virtual void OnEnd() {}
  virtual void OnTof() {}

  const char* const name_;
  int optionsId_ = 0;
};

extern template class PooledModule<short>;
extern template class PooledModule<float>;

#endif  // KAVREL_MODULES_POOLEDMODULE_H_
