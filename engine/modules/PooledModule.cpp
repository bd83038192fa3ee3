#include "PooledModule.h"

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

template class PooledModule<short>;
template class PooledModule<float>;
