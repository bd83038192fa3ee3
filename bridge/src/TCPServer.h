#ifndef BREVAN_TCPSERVER_H
#define BREVAN_TCPSERVER_H

#include <cstdint>
#include <memory>

// Listens on one port and serves exactly one accepted IPv4 stream
// connection. Never throws: every operation returns 0 on success, a byte
// count, or a negative status, and system-call failures are written to the
// log.
//   -1 null buffer or size 0
//   -2 not connected; creating, binding, listening or accepting failed
//   -3 closing a descriptor failed
//   -4 the write failed
//   -5 the read failed
//   -7 no peer within the accept wait, or select failed
class TCPServer {
 public:
  TCPServer() = default;
  virtual ~TCPServer();
  TCPServer(const TCPServer&) = delete;
  TCPServer& operator=(const TCPServer&) = delete;

  bool initialize();
  bool isConnect() const;

  // Listens on all local addresses and waits up to 5 seconds for one peer.
  // The listening socket stays open (a second peer waits there) until
  // disconnect; after an attempt that got no peer, the next attempt on the
  // same port waits on the same socket, so a peer that came in between is
  // served.
  int connect(uint32_t port);
  int disconnect();
  // One write; a short write is returned as such, not retried.
  int send(const void* data, uint32_t size);
  // Waits up to timeout milliseconds (0 polls) and reads at most size bytes.
  // 0 means nothing arrived or the peer has closed its end.
  int receive(void* data, uint32_t size, uint32_t timeout);
  // The connected socket, for a caller that waits on it beside other
  // descriptors; -1 while not connected.
  int descriptor() const { return socket_fd_; }
  // The listening socket, open while a connection is served: a further peer
  // waits there until acceptWaiting takes it. -1 when none is open.
  int listenDescriptor() const { return server_fd_; }
  // Accepts the peer waiting on the listening socket in place of the current
  // connection, which is closed. 0 when replaced; -2 when no peer was waiting
  // (the current connection is kept); -3 when closing the old one failed.
  // Never blocks.
  int acceptWaiting();

 private:
  // Opens, binds and listens on server_fd_.
  int listen(uint32_t port);

  int socket_fd_ = -1;
  int server_fd_ = -1;
  bool is_connect_ = false;
  // server_fd_ is listening on listen_port_.
  bool listening_ = false;
  uint32_t listen_port_ = 0;
};

using TCPServerPtr = std::shared_ptr<TCPServer>;

#endif  // BREVAN_TCPSERVER_H
