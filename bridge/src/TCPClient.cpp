#include "TCPClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "SocketReceive.h"
#include "log.h"

TCPClient::~TCPClient() { disconnect(); }

bool TCPClient::initialize() { return true; }

bool TCPClient::isConnect() const { return is_connect_; }

int TCPClient::connect(const std::string& ip_addr, uint32_t port) {
  if (is_connect_ && disconnect() != 0) {
    return -3;
  }
  // Close-on-exec keeps the connection out of the engine processes the
  // bridge forks, so closing it here really ends it for the peer.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    const int err = errno;
    FILE_LOG(logWARNING) << "Socket open error. error : " << std::strerror(err);
    return -2;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port & 0xffffu));
  addr.sin_addr.s_addr = inet_addr(ip_addr.c_str());
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    const int err = errno;
    FILE_LOG(logWARNING) << "Socket connect error. error : " << std::strerror(err);
    ::close(fd);
    return -2;
  }
  socket_fd_ = fd;
  is_connect_ = true;
  return 0;
}

int TCPClient::disconnect() {
  if (!is_connect_) {
    return 0;
  }
  // Linux releases the descriptor even when close reports an error, so it is
  // forgotten either way: closing the same number again later could close a
  // descriptor that has since been handed out elsewhere.
  const int result = ::close(socket_fd_);
  const int err = errno;
  socket_fd_ = -1;
  is_connect_ = false;
  if (result != 0) {
    FILE_LOG(logWARNING) << "Socket close error. error : " << std::strerror(err);
    return -3;
  }
  return 0;
}

int TCPClient::send(const void* data, uint32_t size) {
  if (!is_connect_) {
    FILE_LOG(logDEBUG) << "Socket is aleady closed.";
    return -2;
  }
  if (data == nullptr || size == 0) {
    FILE_LOG(logDEBUG) << "Invalid parameter.";
    return -1;
  }
  // MSG_NOSIGNAL: a peer that has gone away makes the write fail, not the
  // process die of SIGPIPE.
  const ssize_t written = ::send(socket_fd_, data, size, MSG_NOSIGNAL);
  if (written < 0) {
    return -4;
  }
  return static_cast<int>(written);
}

int TCPClient::receive(void* data, uint32_t size, uint32_t timeout) {
  if (!is_connect_) {
    return -2;
  }
  if (data == nullptr || size == 0) {
    return -1;
  }
  return receiveWithin(socket_fd_, data, size, timeout, "TCP client receive timeout occured.",
                       "Receive data error. error : ");
}
