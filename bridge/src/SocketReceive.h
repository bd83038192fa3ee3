#ifndef BREVAN_SOCKET_RECEIVE_H
#define BREVAN_SOCKET_RECEIVE_H

#include <cstdint>

// The receive step both socket wrappers share: waits at most timeout_ms for
// bytes on the connected socket fd and reads up to size of them. Returns the
// byte count (0 at the peer's end of stream), 0 when nothing arrived (time-out,
// or a signal that cut the wait short), -7 when the wait failed and -5 when
// the read failed; each failure is logged at DEBUG with the caller's text
// (the read failure followed by the system's error text).
int receiveWithin(int fd, void* data, uint32_t size, uint32_t timeout_ms, const char* wait_failure,
                  const char* read_failure);

#endif  // BREVAN_SOCKET_RECEIVE_H
