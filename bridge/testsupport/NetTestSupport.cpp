/*
 * Gives network tests both ends of real loopback TCP connections, plus signals and child processes
 * to disturb them. Sockets are opened with SOCK_CLOEXEC, so a program started by exec does not
 * inherit them and hold a connection open. Waits for a peer are bounded by 30 seconds, so a broken
 * server makes a test fail instead of hang.
 */
#include "NetTestSupport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace nettest {

namespace {

using Clock = std::chrono::steady_clock;

// Every wait of these helpers: generous, since the machine may be loaded.
constexpr auto kWaitBound = std::chrono::seconds(30);
// The same bound as kWaitBound, in the unit poll takes; change both together.
constexpr int kWaitBoundMs = 30000;

sockaddr_in loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

// Also true on a hang-up or error, which the read or accept that follows then reports. A time-out
// or an interrupting signal gives false.
bool waitReadable(int fd, int milliseconds) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, milliseconds) == 1;
}

}  // namespace

// The probe closes its socket on return, so another process could take the port before the caller
// binds it.
uint16_t freePort() {
  Listener probe;
  return probe.port;
}

Listener::Listener() {
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel choose; getsockname then writes the chosen port back into addr.
  sockaddr_in addr = loopback(0);
  socklen_t size = sizeof(addr);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(fd, 4) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    return;
  }
  port = ntohs(addr.sin_port);
}

Listener::~Listener() {
  if (fd >= 0) {
    ::close(fd);
  }
}

int Listener::acceptPeer() const {
  if (!waitReadable(fd, kWaitBoundMs)) {
    return -1;
  }
  return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
}

int connectWithRetry(uint16_t port) {
  const sockaddr_in addr = loopback(port);
  for (const auto deadline = Clock::now() + kWaitBound; Clock::now() < deadline;) {
    // Each attempt takes a new socket, since POSIX leaves a socket's state unspecified after a
    // failed connect.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) {
      return fd;
    }
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// The thread starts inside this initialiser and uses server_done_ and fd_ at once, so thread_ has
// to stay the last member declared.
PeerThread::PeerThread(uint16_t port)
    : thread_([this, port] {
        const sockaddr_in addr = loopback(port);
        const auto deadline = Clock::now() + kWaitBound;
        while (!server_done_ && Clock::now() < deadline) {
          if (fd_ < 0) {
            fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd_ < 0) {
              return;
            }
            if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
              ::close(fd_);
              fd_ = -1;
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            continue;
          }
          // A connection still in a listen queue gets nothing, unless that
          // listening socket is closed: then it is reset. Data or an end of
          // stream come only from a server that took it.
          pollfd p{fd_, POLLIN, 0};
          // The short wait lets the loop notice server_done_ soon after stop sets it.
          if (::poll(&p, 1, 10) == 1) {
            char byte;
            // MSG_PEEK leaves the byte in place for the test to read. A result of 0 is an end of
            // stream, which also proves that the server took the connection.
            if (::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0) {
              return;
            }
            ::close(fd_);
            fd_ = -1;
          }
        }
      }) {}

PeerThread::~PeerThread() {
  stop();
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

int PeerThread::take() {
  // Joining first means that the thread no longer touches fd_ when it is read here; setting it to
  // -1 then keeps the destructor from closing the caller's descriptor.
  stop();
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void PeerThread::stop() {
  server_done_ = true;
  if (thread_.joinable()) {
    thread_.join();
  }
}

bool readExactly(int fd, void* data, size_t size) {
  auto* bytes = static_cast<char*>(data);
  size_t done = 0;
  while (done < size) {
    if (!waitReadable(fd, kWaitBoundMs)) {
      return false;
    }
    // A stream may deliver a block in pieces, for example 324 bytes as 200 and then 124.
    const ssize_t got = ::read(fd, bytes + done, size - done);
    if (got <= 0) {
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

bool waitAcknowledged(int fd) {
  for (const auto deadline = Clock::now() + kWaitBound; Clock::now() < deadline;) {
    int unacknowledged = 0;
    if (::ioctl(fd, SIOCOUTQ, &unacknowledged) != 0) {
      return false;
    }
    if (unacknowledged == 0) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

namespace {
// A real handler is needed: an ignored signal would not interrupt a call, and the default action
// of SIGALRM ends the process.
void ignoreSignal(int) {}
}  // namespace

InterruptAfter::InterruptAfter(unsigned milliseconds) {
  struct sigaction action {};
  action.sa_handler = ignoreSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  ::sigaction(SIGALRM, &action, nullptr);
  itimerval timer{};
  timer.it_value.tv_sec = milliseconds / 1000;
  // The microseconds must stay below one million: 1500 ms becomes 1 s and 500000 us.
  timer.it_value.tv_usec = (milliseconds % 1000) * 1000;
  timer.it_interval = timer.it_value;
  ::setitimer(ITIMER_REAL, &timer, nullptr);
}

InterruptAfter::~InterruptAfter() {
  // The timer goes off before the default action returns, or a late alarm would end the test
  // process.
  itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::signal(SIGALRM, SIG_DFL);
}

ChildProcess::ChildProcess() : pid_(::fork()) {
  if (pid_ == 0) {
    ::execl("/bin/sleep", "sleep", "5", static_cast<char*>(nullptr));
    ::_exit(127);
  }
}

ChildProcess::~ChildProcess() {
  // After a failed fork pid_ is -1, and kill with -1 would signal every process it may reach.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

int openDescriptorCount() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) {
    return -1;
  }
  int count = 0;
  while (::readdir(dir) != nullptr) {
    ++count;
  }
  ::closedir(dir);
  return count;
}

}  // namespace nettest
