#ifndef BREVAN_NETTESTSUPPORT_H
#define BREVAN_NETTESTSUPPORT_H

// Loopback helpers shared by the network endpoint tests.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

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
  // Waits up to 30 s for a peer; the accepted descriptor, or -1.
  int acceptPeer() const;

  int fd = -1;
  uint16_t port = 0;
};

// Connects a raw socket to 127.0.0.1:port, retrying every 10 ms for up to
// 30 s (the server under test may not be listening yet); -1 on failure.
int connectWithRetry(uint16_t port);

// The peer of a server under test, connecting from a second thread while the
// test's thread waits in the server's accept. A connection that is reset
// before the server took it (it reached a listening socket that the server
// then closed) is replaced by a new one. The thread is joined on every path,
// also when the server gave up or the test failed.
class PeerThread {
 public:
  explicit PeerThread(uint16_t port);
  ~PeerThread();
  PeerThread(const PeerThread&) = delete;
  PeerThread& operator=(const PeerThread&) = delete;

  // Call once the server's accept has returned: the peer's connected
  // descriptor (-1 if it never connected); the caller then owns it.
  int take();

 private:
  void stop();

  std::atomic<bool> server_done_{false};
  int fd_ = -1;
  std::thread thread_;
};

// Reads exactly size bytes from fd, waiting up to 30 s; false otherwise.
bool readExactly(int fd, void* data, size_t size);

// Waits (up to 30 s) until the peer has acknowledged every byte written on
// the connection fd and, after a shutdown for writing, the end of stream:
// what was sent is then readable on the peer's socket. False on time-out.
bool waitAcknowledged(int fd);

// Interrupts this process's blocking calls with a signal (whose handler does
// nothing and does not ask for restarts) after the given time and again at
// that interval until destroyed, so that a wait entered late is still cut
// short.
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
