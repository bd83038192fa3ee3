#ifndef KAVREL_ENGINE_MODULETABLE_H_
#define KAVREL_ENGINE_MODULETABLE_H_

#include <memory>
#include <vector>

#include "HostedModule.h"

// The host's place for each module class. The order is that of initialisation,
// init events and teardown.
enum ModuleSlot : int { kSlotOfe, kSlotMmse, kSlotMfcc, kSlotCms, kSlotVad, kModuleSlotCount };

using ModuleFactory = std::unique_ptr<HostedModule> (*)(QIROevent2*, QIROoptions*);

// One module the routing table can name.
struct ModuleTableEntry {
  unsigned char number;  // module number of the routing table
  const char* name;
  ModuleSlot slot;
  int setupAddress;
  int dataAddress;
  ModuleFactory create;  // null while the module is not part of this build
};

using ModuleTable = std::vector<ModuleTableEntry>;

// The modules of this engine; a number not listed (the decoder, 4) creates nothing.
const ModuleTable& DefaultModuleTable();

#endif  // KAVREL_ENGINE_MODULETABLE_H_
