#ifndef BREVAN_TCPCLIENT_H
#define BREVAN_TCPCLIENT_H

#include <cstdint>
#include <memory>
#include <string>

// One outgoing IPv4 stream connection. Never throws: every operation returns
// 0 on success, a byte count, or a negative status, and system-call failures
// are written to the log.
//   -1 null buffer or size 0
//   -2 not connected; creating or connecting the socket failed
//   -3 closing the socket failed
//   -4 the write failed
//   -5 the read failed
//   -7 select failed
class TCPClient {
 public:
  TCPClient() = default;
  virtual ~TCPClient();
  TCPClient(const TCPClient&) = delete;
  TCPClient& operator=(const TCPClient&) = delete;

  bool initialize();
  bool isConnect() const;

  // ip_addr is dotted-quad text; no name lookup is done.
  int connect(const std::string& ip_addr, uint32_t port);
  int disconnect();
  // One write; a short write is returned as such, not retried.
  int send(const void* data, uint32_t size);
  // Waits up to timeout milliseconds (0 polls) and reads at most size bytes.
  // 0 means nothing arrived or the peer has closed its end.
  int receive(void* data, uint32_t size, uint32_t timeout);
  // The connected socket, for a caller that waits on it beside other
  // descriptors; -1 while not connected.
  int descriptor() const { return socket_fd_; }

 private:
  int socket_fd_ = -1;
  bool is_connect_ = false;
};

using TCPClientPtr = std::shared_ptr<TCPClient>;

#endif  // BREVAN_TCPCLIENT_H
