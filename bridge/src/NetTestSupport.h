#ifndef BREVAN_NETTESTSUPPORT_H
#define BREVAN_NETTESTSUPPORT_H

// Loopback helpers shared by the network endpoint tests.

#include <cstdint>
#include <cstdio>
#include <string>

#include "LogCapture.h"

namespace nettest {

// A TCP port on 127.0.0.1 that was free a moment ago.
uint16_t freePort();

// A raw listening socket on 127.0.0.1 at a free port.
struct Listener {
  Listener();
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  // Waits up to 2 s for a peer; the accepted descriptor, or -1.
  int acceptPeer() const;

  int fd = -1;
  uint16_t port = 0;
};

// Connects a raw socket to 127.0.0.1:port, retrying every 10 ms for up to
// 6 s (the server under test may not be listening yet); -1 on failure.
int connectWithRetry(uint16_t port);

// Reads exactly size bytes from fd, waiting up to 2 s; false otherwise.
bool readExactly(int fd, void* data, size_t size);

// Interrupts this thread's next blocking call with a signal (whose handler
// does nothing and does not ask for restarts) after the given time.
class InterruptAfter {
 public:
  explicit InterruptAfter(unsigned milliseconds);
  ~InterruptAfter();
  InterruptAfter(const InterruptAfter&) = delete;
  InterruptAfter& operator=(const InterruptAfter&) = delete;
};

// Starts a child process that execs `sleep 5`, the way the bridge starts its
// engines, and ends it again.
class ChildProcess {
 public:
  ChildProcess();
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

 private:
  int pid_;
};

// Number of descriptors this process has open.
int openDescriptorCount();

}  // namespace nettest

#endif  // BREVAN_NETTESTSUPPORT_H
