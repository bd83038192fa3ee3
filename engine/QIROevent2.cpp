/*
 * Holds pending events so that those put while one is handled come out before older ones, in put
 * order. PutEvent() appends to the stack; GetEvent() first moves the stack onto the queue, which
 * reverses it, then takes the queue's last entry.
 */
#include "QIROevent2.h"

#include <cstdio>

QIROevent2::QIROevent2() { Initialize(); }

int QIROevent2::Initialize() {
  queueCount_ = 0;
  stackCount_ = 0;
  return 0;
}

void QIROevent2::Terminate() {}

int QIROevent2::PutEvent(int address, int type, QIRO_Event* data) {
  if (address == QIRO_ADDR_NULL) return 0;
  if (address == QIRO_ADDR_HOST_STATUS && (type == 1 || type == 2)) return type;
  if (stackCount_ >= kCapacity) {
    std::fputs("@I/Ocontrol ERROR : Event Stack Overflow.\n", stderr);
    return 2;
  }
  stack_.address[stackCount_] = address;
  stack_.type[stackCount_] = type;
  stack_.data[stackCount_] = data;
  ++stackCount_;
  return 0;
}

int QIROevent2::GetEvent(QIRO_Event** event) {
  // Newest put first, so the oldest put ends on top of the queue.
  while (stackCount_ > 0) {
    if (queueCount_ >= kCapacity) {
      std::fputs("@I/Ocontrol ERROR : Event Queue Overflow.\n", stderr);
      break;
    }
    --stackCount_;
    queue_.address[queueCount_] = stack_.address[stackCount_];
    queue_.type[queueCount_] = stack_.type[stackCount_];
    queue_.data[queueCount_] = stack_.data[stackCount_];
    ++queueCount_;
  }
  // *event is left untouched when nothing is pending.
  if (queueCount_ == 0) return -1;
  --queueCount_;
  // The caller gets a pointer to current_, so the next delivered event overwrites this one.
  current_.value = queue_.type[queueCount_];
  current_.data = queue_.data[queueCount_];
  *event = &current_;
  return queue_.address[queueCount_];
}
