/*
 * Sorts event types into status requests answered to the host, marks forwarded to the module's
 * output, and types that put nothing; PassOn tries the status answer first.
 */
#include "HostedModule.h"

bool HostedModule::AnswerStatusRequest(int type) {
  if (type != EPV_STATUS_REQUEST1 && type != EPV_STATUS_REQUEST2) return false;
  events_->PutEvent(QIRO_ADDR_HOST_STATUS, type == EPV_STATUS_REQUEST1 ? 1 : 2, nullptr);
  return true;
}

void HostedModule::PassOn(int type) {
  if (AnswerStatusRequest(type)) return;
  switch (type) {
    case EPV_START:
    case EPV_END:
    case EPV_CANCEL:
    case EPV_EOF:
    case EPV_TOF:
      PutMark(type);
      break;
    default:  // data, init and anything unknown
      break;
  }
}
