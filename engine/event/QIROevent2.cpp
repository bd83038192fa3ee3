#include "QIROevent2.h"

#include <algorithm>
#include <cstdio>

QIROevent2::QIROevent2()
    : queue_(static_cast<std::size_t>(kCapacity)), stack_(static_cast<std::size_t>(kCapacity)) {
  Initialize();
}

int QIROevent2::Initialize() {
  queueCount_ = 0;
  stackCount_ = 0;
  overflowed_ = false;
  return 0;
}

void QIROevent2::Terminate() {}

void QIROevent2::Reserve(std::vector<Entry>& entries, int count) {
  if (static_cast<std::size_t>(count) <= entries.size()) return;
  std::size_t size = std::max<std::size_t>(entries.size(), 1);
  while (size < static_cast<std::size_t>(count)) size *= 2;
  entries.resize(std::min(size, static_cast<std::size_t>(kMaxCapacity)));
}

int QIROevent2::PutEvent(int address, int type, QIRO_Event* data) {
  if (address == QIRO_ADDR_NULL) return 0;
  if (address == QIRO_ADDR_HOST_STATUS && (type == 1 || type == 2)) return type;
  // Every entry on the stack moves to the queue at the next get, so the two
  // together are held to the bound.
  if (stackCount_ + queueCount_ >= kMaxCapacity) {
    if (!overflowed_) std::fputs("@I/Ocontrol ERROR : Event Stack Overflow.\n", stderr);
    overflowed_ = true;
    return 2;
  }
  if (stackCount_ == static_cast<int>(stack_.size())) Reserve(stack_, stackCount_ + 1);
  stack_[stackCount_++] = {address, type, data};
  return 0;
}

int QIROevent2::GetEvent(QIRO_Event** event) {
  if (stackCount_ > 0) Reserve(queue_, queueCount_ + stackCount_);
  // Newest put first, so the oldest put ends on top of the queue.
  while (stackCount_ > 0) queue_[queueCount_++] = stack_[--stackCount_];
  if (queueCount_ == 0) return -1;
  const Entry& top = queue_[--queueCount_];
  current_.value = top.type;
  current_.data = top.data;
  *event = &current_;
  return top.address;
}
