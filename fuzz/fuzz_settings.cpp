// The engine's settings file: every line, key and value as the engine reads them at start-up.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "ModuleTable.h"
#include "QIROASREngineConfigure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string path = fuzz::WriteFile("Kavrel.ini", data, size);
  QIROASREngineConfigure settings;
  if (settings.ReadIniFile(path.c_str())) {
    // An accepted file names a chain of known modules only.
    for (unsigned char module : settings.ModuleRoutingTable()) {
      if (FindModule(DefaultModuleTable(), module) == nullptr) __builtin_trap();
    }
  }
  return 0;
}
