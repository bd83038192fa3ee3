#include "ModuleEvents.h"

const QIRO_Event* DataRecord(const QIRO_Event& event) {
  const auto* record = static_cast<const QIRO_Event*>(event.data);
  return record != nullptr && record->data != nullptr ? record : nullptr;
}

bool AnswerStatusRequest(QIROevent2& events, int type) {
  if (type != EPV_STATUS_REQUEST1 && type != EPV_STATUS_REQUEST2) return false;
  events.PutEvent(QIRO_ADDR_HOST_STATUS, type == EPV_STATUS_REQUEST1 ? 1 : 2, nullptr);
  return true;
}

void PassOnMark(QIROevent2& events, int next, int type) {
  if (AnswerStatusRequest(events, type)) return;
  switch (type) {
    case EPV_START:
    case EPV_END:
    case EPV_CANCEL:
    case EPV_EOF:
    case EPV_TOF:
      events.PutEvent(next, type, nullptr);
      break;
    default:  // data, init and anything unknown
      break;
  }
}
