/*
 * Gives record-making modules one shared course for an event: Execute rewinds the pool, then hands
 * a data record to OnData or any other event to OnMark, whose hooks can put records of their own
 * before the mark goes on.
 */
#include "PooledModule.h"

#include "ModuleEvents.h"

template <class Element>
PooledModule<Element>::PooledModule(QIROevent2* events, QIROoptions* options, int outputAddress,
                                    const char* name)
    : HostedModule(events, options, outputAddress),
      pool_((std::string(name) + "_execute: ").c_str()),
      name_(name) {}

template <class Element>
bool PooledModule<Element>::ReadOptionSet(int argc, char** argv, const std::string& defaults) {
  return ReadModuleOptions(*options_, argc, argv, name_, defaults.c_str(), &optionsId_);
}

template <class Element>
ModuleOptionReader PooledModule<Element>::OptionReader(OptionMessageQuirks quirks) const {
  return ModuleOptionReader(*options_, optionsId_, name_, quirks);
}

template <class Element>
void PooledModule<Element>::Execute(int /*address*/, QIRO_Event* event) {
  pool_.Rewind();
  if (!Built() || event == nullptr) return;
  if (event->value == EPV_DATA) {
    if (const QIRO_Event* record = DataRecord(*event)) OnData(*record);
    return;
  }
  OnMark(event->value);
}

template <class Element>
void PooledModule<Element>::OnMark(int type) {
  // The hook comes before PassOn, so frames flushed at an end go out ahead of the end mark itself.
  if (type == EPV_END) OnEnd();
  if (type == EPV_TOF) OnTof();
  PassOn(type);
}

template class PooledModule<short>;
template class PooledModule<float>;
