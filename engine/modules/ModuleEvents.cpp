/*
 * Checks the record pointer before reading the record's array pointer.
 */
#include "ModuleEvents.h"

const QIRO_Event* DataRecord(const QIRO_Event& event) {
  const auto* record = static_cast<const QIRO_Event*>(event.data);
  return record != nullptr && record->data != nullptr ? record : nullptr;
}
