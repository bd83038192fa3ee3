#ifndef KAVREL_ENGINE_HOSTEDMODULE_H_
#define KAVREL_ENGINE_HOSTEDMODULE_H_

#include <memory>

#include "QIROevent2.h"

class QIROoptions;

// The operations the pipeline host calls on a module. The module classes share
// them by convention, not by a base class; HostedModuleOf adapts any of them.
class HostedModule {
 public:
  virtual ~HostedModule() = default;
  virtual int Initialize(int argc, char** argv) = 0;
  virtual void GetDataParam(int* inType, int* inDim, int* outType, int* outDim) = 0;
  virtual void Execute(int address, QIRO_Event* event) = 0;
  virtual void Terminate() = 0;
};

template <class Module>
class HostedModuleOf final : public HostedModule {
 public:
  HostedModuleOf(QIROevent2* events, QIROoptions* options) : module_(events, options) {}

  int Initialize(int argc, char** argv) override { return module_.Initialize(argc, argv); }
  void GetDataParam(int* inType, int* inDim, int* outType, int* outDim) override {
    module_.GetDataParam(inType, inDim, outType, outDim);
  }
  void Execute(int address, QIRO_Event* event) override { module_.Execute(address, event); }
  void Terminate() override { module_.Terminate(0); }

 private:
  Module module_;
};

template <class Module>
std::unique_ptr<HostedModule> CreateHostedModule(QIROevent2* events, QIROoptions* options) {
  return std::make_unique<HostedModuleOf<Module>>(events, options);
}

#endif  // KAVREL_ENGINE_HOSTEDMODULE_H_
