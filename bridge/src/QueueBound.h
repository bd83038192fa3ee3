#ifndef BREVAN_QUEUE_BOUND_H
#define BREVAN_QUEUE_BOUND_H

#include <cstddef>
#include <utility>

#include "log.h"

// The bound on every record queue of the engine side. Only engines out of
// step or a caller that ignores back-pressure reach it; the oldest record is
// then dropped, and the first drop among all queues sharing one QueueBound
// is reported with one WARNING line.
class QueueBound {
 public:
  static constexpr std::size_t MAX_QUEUED = 4000;

  template <typename Queue, typename Record>
  void push(Queue& queue, Record&& record, const char* name) {
    if (queue.size() >= MAX_QUEUED) {
      if (!reported_) {
        FILE_LOG(logWARNING) << "The engine queue of " << name << " is full (" << MAX_QUEUED
                             << " records): the oldest are dropped.";
        reported_ = true;
      }
      queue.pop_front();
    }
    queue.push_back(std::forward<Record>(record));
  }

 private:
  bool reported_ = false;
};

#endif  // BREVAN_QUEUE_BOUND_H
