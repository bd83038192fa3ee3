/*
 * Gives tests loopback sockets, a timed signal, a short-lived child process and a count of open
 * descriptors. Waits for a peer or for data are bounded by poll, so a silent peer makes a call
 * fail instead of hanging the test. The types release in their destructors what their constructors
 * acquired.
 */
#include "NetTestSupport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace nettest {

namespace {

sockaddr_in loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

bool waitReadable(int fd, int milliseconds) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, milliseconds) == 1;
}

}  // namespace

uint16_t freePort() {
  // The probe closes on return, leaving the number free for the caller to bind.
  Listener probe;
  return probe.port;
}

Listener::Listener() {
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel pick; getsockname then reads the choice back.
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
  if (!waitReadable(fd, 2000)) {
    return -1;
  }
  return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
}

int connectWithRetry(uint16_t port) {
  const sockaddr_in addr = loopback(port);
  // 600 tries with 10 ms pauses give a server about 6 s to start listening; each try needs a fresh
  // socket.
  for (int attempt = 0; attempt < 600; ++attempt) {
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

bool readExactly(int fd, void* data, size_t size) {
  auto* bytes = static_cast<char*>(data);
  size_t done = 0;
  while (done < size) {
    if (!waitReadable(fd, 2000)) {
      return false;
    }
    // A stream read may return fewer bytes than asked, so the loop continues at the offset; 0
    // means the peer closed.
    const ssize_t got = ::read(fd, bytes + done, size - done);
    if (got <= 0) {
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

namespace {
void ignoreSignal(int) {}
}  // namespace

InterruptAfter::InterruptAfter(unsigned milliseconds) {
  struct sigaction action {};
  action.sa_handler = ignoreSignal;
  sigemptyset(&action.sa_mask);
  // Without SA_RESTART, a blocking call such as read fails with EINTR instead of resuming.
  action.sa_flags = 0;
  ::sigaction(SIGALRM, &action, nullptr);
  itimerval timer{};
  timer.it_value.tv_sec = milliseconds / 1000;
  // 1500 ms becomes 1 s and 500000 us; the zero interval makes the timer fire once.
  timer.it_value.tv_usec = (milliseconds % 1000) * 1000;
  ::setitimer(ITIMER_REAL, &timer, nullptr);
}

InterruptAfter::~InterruptAfter() {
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
  // After a failed fork pid_ is -1, and kill would then signal every process it may.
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
  // The total includes ".", ".." and the directory's own descriptor, so compare two counts.
  int count = 0;
  while (::readdir(dir) != nullptr) {
    ++count;
  }
  ::closedir(dir);
  return count;
}

}  // namespace nettest
