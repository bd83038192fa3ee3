#include "ModuleTable.h"

#include <stdexcept>

#include "QIROCMS_main.h"
#include "QIROMFCC_main.h"
#include "QIROMMSE_main.h"
#include "QIROVAD_main.h"
#include "QIROofe.h"

const ModuleTable& DefaultModuleTable() {
  // Addresses and event types are separate number spaces whose values partly coincide (0x100000
  // is also the eof type). QIROofe and QIROmmse share their data address and are used one at a
  // time: QIROmmse when a routing table names both.
  static const ModuleTable table = {
      {5, "QIROofe", 0x80000, 0x100000, "QIROvad", true, &CreateModule<QIROofe>},
      {0, "QIROmmse", 0x30000, 0x100000, "QIROmfcc", true, &CreateModule<QIROmmse>},
      {1, "QIROmfcc", 0x40000, 0x200000, "QIROcms", true, &CreateModule<QIROmfcc>},
      {2, "QIROcms", 0x20000, 0x400000, "QIROvad", false, &CreateModule<QIROcms>},
      {3, "QIROvad", 0x50000, 0x4000000, nullptr, false, &CreateModule<QIROvad>},
  };
  return table;
}

const ModuleTableEntry* FindModule(const ModuleTable& table, unsigned char number) {
  for (const ModuleTableEntry& entry : table) {
    if (entry.number == number) return &entry;
  }
  return nullptr;
}

const ModuleTableEntry* FindModule(const ModuleTable& table, const std::string& name) {
  for (const ModuleTableEntry& entry : table) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

int OutputAddress(const ModuleTable& table, const ModuleTableEntry& entry) {
  if (entry.next == nullptr) return QIRO_ADDR_OUTPUT;
  const ModuleTableEntry* next = FindModule(table, entry.next);
  if (next == nullptr) throw std::logic_error(std::string("no module ") + entry.next);
  return next->dataAddress;
}
