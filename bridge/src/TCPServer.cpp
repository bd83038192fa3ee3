#include "TCPServer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "SocketReceive.h"
#include "WaitReadable.h"
#include "log.h"

namespace {

constexpr int kAcceptWaitSeconds = 5;

// Linux releases a descriptor even when close reports an error, so the
// caller forgets it either way: closing the same number again later could
// close a descriptor that has since been handed out elsewhere.
int closeAndForget(int& fd) {
  const int result = ::close(fd);
  const int err = errno;
  fd = -1;
  if (result != 0) {
    FILE_LOG(logWARNING) << "Socket close failed. error : " << std::strerror(err);
    return -3;
  }
  return 0;
}

}  // namespace

TCPServer::~TCPServer() { disconnect(); }

bool TCPServer::initialize() { return true; }

bool TCPServer::isConnect() const { return is_connect_; }

int TCPServer::connect(uint32_t port) {
  // A listening socket that an earlier attempt left on this port is kept: a
  // peer that connected since waits in its queue, and closing the socket
  // would reset that peer. Anything else an earlier attempt or connection
  // left open is released, so that no descriptor leaks and the port can be
  // bound again.
  if (is_connect_ || !listening_ || listen_port_ != port) {
    if (disconnect() != 0) {
      return -3;
    }
    const int result = listen(port);
    if (result != 0) {
      return result;
    }
  }
  if (waitReadable(server_fd_, kAcceptWaitSeconds * 1000) != WaitResult::kReadable) {
    FILE_LOG(logWARNING) << "Socket accept timeout occured.";
    return -7;
  }
  sockaddr_in peer{};
  socklen_t peer_size = sizeof(peer);
  socket_fd_ = ::accept4(server_fd_, reinterpret_cast<sockaddr*>(&peer), &peer_size, SOCK_CLOEXEC);
  if (socket_fd_ < 0) {
    socket_fd_ = -1;
    return -2;
  }
  is_connect_ = true;
  return 0;
}

int TCPServer::listen(uint32_t port) {
  // Close-on-exec keeps both sockets out of the engine processes the bridge
  // forks, so closing them here really ends them for the peer. A peer that
  // gives up between the wait and the accept must not leave the accept
  // blocking, so the listening socket does not block.
  server_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (server_fd_ < 0) {
    const int err = errno;
    FILE_LOG(logWARNING) << "Socket open failed. error : " << std::strerror(err);
    return -2;
  }
  const int reuse = 1;
  ::setsockopt(server_fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port & 0xffffu));
  if (::bind(server_fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    const int err = errno;
    FILE_LOG(logWARNING) << "Socket bind failed. error : " << std::strerror(err);
    return -2;
  }
  if (::listen(server_fd_, 1) != 0) {
    const int err = errno;
    FILE_LOG(logWARNING) << "Socket listen failed. error : " << std::strerror(err);
    return -2;
  }
  listening_ = true;
  listen_port_ = port;
  return 0;
}

int TCPServer::acceptWaiting() {
  if (!is_connect_ || server_fd_ < 0) {
    return -2;
  }
  sockaddr_in peer{};
  socklen_t peer_size = sizeof(peer);
  const int fd =
      ::accept4(server_fd_, reinterpret_cast<sockaddr*>(&peer), &peer_size, SOCK_CLOEXEC);
  if (fd < 0) {
    return -2;
  }
  int old = socket_fd_;
  socket_fd_ = fd;
  return closeAndForget(old);
}

int TCPServer::disconnect() {
  // The listening socket first: once the peer sees its connection end, no
  // new peer can still get into a queue that is about to be closed.
  listening_ = false;
  if (server_fd_ >= 0 && closeAndForget(server_fd_) != 0) {
    return -3;
  }
  if (socket_fd_ >= 0 && closeAndForget(socket_fd_) != 0) {
    return -3;
  }
  is_connect_ = false;
  return 0;
}

int TCPServer::send(const void* data, uint32_t size) {
  if (!is_connect_) {
    return -2;
  }
  if (data == nullptr || size == 0) {
    return -1;
  }
  // MSG_NOSIGNAL: a peer that has gone away makes the write fail, not the
  // process die of SIGPIPE.
  const ssize_t written = ::send(socket_fd_, data, size, MSG_NOSIGNAL);
  if (written < 0) {
    const int err = errno;
    FILE_LOG(logWARNING) << "Socket write failed. error : " << std::strerror(err);
    return -4;
  }
  return static_cast<int>(written);
}

int TCPServer::receive(void* data, uint32_t size, uint32_t timeout) {
  if (!is_connect_) {
    return -2;
  }
  if (data == nullptr || size == 0) {
    return -1;
  }
  return receiveWithin(socket_fd_, data, size, timeout, "TCP server receive timeout occured.",
                       "Receive data failed. error : ");
}
