#ifndef KAVREL_MODULES_MODULETABLE_H_
#define KAVREL_MODULES_MODULETABLE_H_

#include <memory>
#include <string>
#include <vector>

#include "HostedModule.h"

using ModuleFactory = std::unique_ptr<HostedModule> (*)(QIROevent2* events, QIROoptions* options,
                                                        int outputAddress);

// Everything the engine knows of one module: the settings file names it, the routing table
// numbers it, the host delivers the events of its two addresses to it and hands it where its
// output goes.
struct ModuleTableEntry {
  unsigned char number;  // in the routing table
  const char* name;      // in the settings file's ModuleRoutingTable
  int setupAddress;      // where its init event goes
  int dataAddress;       // where its input goes
  const char* next;      // the module its output goes to; null for the host's output
  bool takesSamples;     // its input is 16-bit samples, so a wave file can feed it
  ModuleFactory create;  // null while the module is not part of this build
};

// A table's order is that of initialisation, init events and teardown. An address that two
// present modules share goes to the later one; an address whose modules are all absent goes
// straight to the host's output, so a stage left out of the middle of a chain cuts it there.
using ModuleTable = std::vector<ModuleTableEntry>;

// The modules of this engine. A routing-table number not listed (4, the recognition decoder
// this engine does not have) makes nothing.
const ModuleTable& DefaultModuleTable();

// The entry of a number or of a name; null when the table has none.
const ModuleTableEntry* FindModule(const ModuleTable& table, unsigned char number);
const ModuleTableEntry* FindModule(const ModuleTable& table, const std::string& name);

// Where a module of the table puts its frames and marks: the data address of its next module,
// or the host's output.
int OutputAddress(const ModuleTable& table, const ModuleTableEntry& entry);

#endif  // KAVREL_MODULES_MODULETABLE_H_
