#ifndef KAVREL_ENGINE_QIROEVENT2_H_
#define KAVREL_ENGINE_QIROEVENT2_H_

#include <cstdint>
#include <vector>

// One event as delivered to a module, or one data record (then `value` is the
// element count and `data` the element array).
struct QIRO_Event {
  int32_t value;
  void* data;
};

// Event types (EPV codes).
enum : int {
  EPV_INIT = 0,
  EPV_DATA = 1,
  EPV_START = 2,
  EPV_END = 4,
  EPV_CANCEL = 0x10000,
  EPV_STATUS_REQUEST1 = 0x20000,
  EPV_STATUS_REQUEST2 = 0x80000,
  EPV_EOF = 0x100000,
  EPV_TOF = 0x200000,
};

// Receiver addresses of the host. Each module's own two addresses (set-up and data) are in the
// module table; addresses and event types are separate number spaces whose values partly
// coincide.
enum : int {
  QIRO_ADDR_HOST_STATUS = 1,  // answers to status requests; never queued
  QIRO_ADDR_NULL = 0x8000,    // discarded
  QIRO_ADDR_OUTPUT = 0x4000001,
};

// The event store shared by the host and every module. Puts land on a stack;
// each get first moves the whole stack, reversed, onto the top of the queue, so
// everything put while one event was handled is delivered next, in put order
// (depth first). Both arrays start with room for kCapacity entries and double,
// up to kMaxCapacity entries in the store, when one event releases more (a
// normalisation that holds a whole utterance until its end does); so nothing is
// allocated per event, and no event is lost short of that bound.
class QIROevent2 {
 public:
  static constexpr int kCapacity = 10000;
  // About three hours of 10 ms frames; 32 MiB of entries at most.
  static constexpr int kMaxCapacity = 1 << 20;

  QIROevent2();
  virtual ~QIROevent2() = default;
  QIROevent2(const QIROevent2&) = delete;
  QIROevent2& operator=(const QIROevent2&) = delete;

  // Empties the store and clears the overflow mark; returns 0.
  int Initialize();
  void Terminate();

  // 0 when stored or discarded (address QIRO_ADDR_NULL); 1 or 2 for a status
  // answer of that type to QIRO_ADDR_HOST_STATUS (not stored); 2 when the store
  // already holds kMaxCapacity events: the event is lost, the store is marked
  // as overflowed and the first such put writes the stack-overflow message.
  int PutEvent(int address, int type, QIRO_Event* data);

  // Address of the next event, with *event pointing to it until the next call;
  // -1 when the store is empty.
  int GetEvent(QIRO_Event** event);

  // Whether an event has been lost since the last Initialize.
  bool Overflowed() const { return overflowed_; }

 private:
  struct Entry {
    int address;
    int type;
    QIRO_Event* data;
  };

  // Makes room for `count` entries in `entries`, doubling its size.
  static void Reserve(std::vector<Entry>& entries, int count);

  int queueCount_ = 0;
  std::vector<Entry> queue_;
  int stackCount_ = 0;
  std::vector<Entry> stack_;
  bool overflowed_ = false;
  QIRO_Event current_ = {0, nullptr};
};

#endif  // KAVREL_ENGINE_QIROEVENT2_H_
