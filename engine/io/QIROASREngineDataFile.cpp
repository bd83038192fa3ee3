#include "QIROASREngineDataFile.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ByteOrder.h"
#include "RecordLayout.h"
#include "WavHeader.h"

namespace {

const char kSocketPrefix[] = "socket(";
constexpr int kSocketWaitMs = 10;       // a socket transfer waits this long for readiness
constexpr int kAcceptLookMs = 100;      // one look for a pending connection
constexpr int kShortTransferUs = 1000;  // pause after a transfer that moved too little
constexpr int kInterruptLookMs = 100;   // a wait for input looks at the running flag this often
constexpr int kListenBacklog = 128;
constexpr int kSpareBufferBytes = 10;
constexpr int kReadAheadBytes = 65536;
constexpr int kWriteBehindBytes = 65536;  // at least one record is queued, however large

bool Fail(const char* message) {
  std::fputs(message, stderr);
  return false;
}

// Waits up to timeoutMs for fd to be ready for events: 1 ready, 0 not ready, -1 error.
int WaitReady(int fd, short events, int timeoutMs) {
  pollfd entry{fd, events, 0};
  const int ready = poll(&entry, 1, timeoutMs);
  if (ready < 0) return -1;
  return ready > 0 ? 1 : 0;
}

}  // namespace

QIROASREngineDataFile::QIROASREngineDataFile(int acceptAttempts)
    : hostByteOrder_(record::HostByteOrder()), acceptAttempts_(acceptAttempts) {}

QIROASREngineDataFile::~QIROASREngineDataFile() { CloseFile(); }

bool QIROASREngineDataFile::OpenFile(bool output, const char* path, unsigned char format, int size,
                                     int count, record::ByteOrder byteorder) {
  path_ = path;
  output_ = output;
  format_ = format;
  elementSize_ = size;
  elementCount_ = count;
  byteOrder_ = byteorder;

  if (path_ == "stdin") {
    if (output_) return Fail("There is an output file specification error.\n");
    descriptor_ = STDIN_FILENO;
  } else if (path_ == "stdout") {
    if (!output_) return Fail("There is an input file specification error.\n");
    descriptor_ = STDOUT_FILENO;
  } else if (path_ == "stderr") {
    return Fail("Stderr could not be assigned to the input/output file(s) \n");
  } else if (path_.compare(0, sizeof kSocketPrefix - 1, kSocketPrefix) == 0) {
    if (!OpenSocket()) return false;
  } else if (!OpenNamedFile()) {
    return false;
  }
  return AllocateBuffer();
}

bool QIROASREngineDataFile::OpenNamedFile() {
  if (output_) {
    descriptor_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor_ < 0) return Fail("The output file could not be opened.\n");
    return true;
  }
  descriptor_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor_ < 0) return Fail("The input file could not be opened.\n");
  struct stat status = {};
  if (fstat(descriptor_, &status) == 0 && S_ISDIR(status.st_mode)) {
    close(descriptor_);
    descriptor_ = -1;
    std::fprintf(stderr, "The input file could not be opened.\n%s is a directory.\n",
                 path_.c_str());
    return false;
  }
  regularFile_ = S_ISREG(status.st_mode);
  if (format_ == record::kWavFile) {
    // The header is skipped unread; a shorter file ends the input at the first read.
    char header[record::kWavHeaderSize];
    ReadData(sizeof header, header);
  }
  return true;
}

bool QIROASREngineDataFile::OpenSocket() {
  const std::string::size_type close = path_.find(')');
  if (close == std::string::npos) return Fail("There is a socket specification error.\n");
  const std::string::size_type start = sizeof kSocketPrefix - 1;
  const std::string::size_type colon = path_.find(':');
  const char* portText = path_.c_str() + (colon == std::string::npos ? start : colon + 1);
  if (colon != std::string::npos) host_ = path_.substr(start, colon - start);
  // A port number beyond 16 bits would otherwise name a different port, and one without digits
  // would read as 0: any free port, which no peer could know.
  char* end = nullptr;
  const long port = std::strtol(portText, &end, 10);
  if (end == portText || port < 1 || port > 65535) {
    return Fail("There is a socket specification error.\n");
  }
  port_ = static_cast<int>(port);

  const bool connected = colon == std::string::npos ? AcceptOneConnection() : ConnectClient();
  if (!connected) CloseFile();
  return connected;
}

bool QIROASREngineDataFile::ConnectClient() {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* addresses = nullptr;
  if (getaddrinfo(host_.c_str(), nullptr, &hints, &addresses) != 0 || addresses == nullptr) {
    return Fail("The host name is incorrect.\n");
  }
  sockaddr_in address{};
  std::memcpy(&address, addresses->ai_addr, sizeof address);
  const int family = addresses->ai_family;
  freeaddrinfo(addresses);
  address.sin_port = htons(static_cast<uint16_t>(port_));

  descriptor_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor_ < 0) return Fail("The socket could not be created.\n");
  const int on = 1;
  setsockopt(descriptor_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (connect(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return Fail("Could not connect to the socket.\n");
  }
  return true;
}

bool QIROASREngineDataFile::AcceptOneConnection() {
  descriptor_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor_ < 0) return Fail("The socket could not be created.\n");
  const int on = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port_));
  if (setsockopt(descriptor_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(descriptor_, kListenBacklog) != 0) {
    return Fail("The socket could not be created.\n");
  }
  std::fputs("Waiting for connection.\n", stderr);
  for (int attempt = 0; attempt < acceptAttempts_; ++attempt) {
    if (WaitReady(descriptor_, POLLIN, kAcceptLookMs) <= 0) continue;
    accepted_ = accept4(descriptor_, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted_ < 0) return Fail("Could not connect to the socket.\n");
    std::fputs("Connection established.\n", stderr);
    return true;
  }
  return Fail("Could not establish a connection within the specified length of time.\n");
}

bool QIROASREngineDataFile::AllocateBuffer() {
  recordSize_ = record::RecordSize(format_, elementSize_, elementCount_);
  if (recordSize_ < 0) return Fail("The input/output buffer could not be created.\n");
  if (recordSize_ == 0) return true;
  buffer_.reset(new (std::nothrow) char[static_cast<size_t>(recordSize_) + kSpareBufferBytes]());
  if (!buffer_) return Fail("The input/output buffer could not be created.\n");
  return true;
}

int QIROASREngineDataFile::ReadDataCore(int len, char* buf) {
  int fd = descriptor_;
  if (IsSocket()) {
    fd = SocketDescriptor();
    const int ready = WaitReady(fd, POLLIN, kSocketWaitMs);
    if (ready <= 0) return ready;
  } else if (running_ != nullptr && !regularFile_) {
    // Waiting in bounded looks, so that an interrupt that lands just before a wait is still seen.
    const int ready = WaitReady(fd, POLLIN, kInterruptLookMs);
    if (ready <= 0) return ready;
  }
  const ssize_t got = read(fd, buf, static_cast<size_t>(len));
  if (got < 0 && errno != EINTR && !readFailed_) {
    readFailed_ = true;
    std::fprintf(stderr, "The input could not be read: %s.\n", std::strerror(errno));
  }
  return got <= 0 ? -1 : static_cast<int>(got);
}

// An interrupt only asks the run loop to stop after this record, so a write it breaks moved
// nothing and is tried again: the record still goes out whole and the end phase follows.
int QIROASREngineDataFile::WriteDataCore(int len, char* buf) {
  if (!IsSocket()) {
    const ssize_t put = write(descriptor_, buf, static_cast<size_t>(len));
    return put < 0 && errno == EINTR ? 0 : static_cast<int>(put);
  }
  const int fd = SocketDescriptor();
  const int ready = WaitReady(fd, POLLOUT, kSocketWaitMs);
  if (ready < 0 && errno == EINTR) return 0;
  if (ready <= 0) return ready;
  const ssize_t put = write(fd, buf, static_cast<size_t>(len));
  if (put < 0 && errno == EINTR) return 0;
  return put <= 0 ? -1 : static_cast<int>(put);
}

// Records come out of a read-ahead buffer: one read takes whatever the channel has (up to
// kReadAheadBytes), so that a stream of records already waiting costs one system call per many
// records instead of one (and a look for readiness) per record. A read never waits for more than
// the record it was asked for needs.
int QIROASREngineDataFile::ReadData(int len, char* buf) {
  if (len <= 0) return len == 0 ? 0 : -1;
  if (!ahead_) {
    ahead_.reset(new (std::nothrow) char[kReadAheadBytes]);
    if (!ahead_) return -1;
  }
  std::memset(buf, 0, static_cast<size_t>(len));
  int done = 0;
  while (done < len) {
    if (running_ != nullptr && *running_ == 0) return -1;
    if (aheadStart_ == aheadEnd_) {
      aheadStart_ = aheadEnd_ = 0;
      const int got = ReadDataCore(kReadAheadBytes, ahead_.get());
      if (got < 0) {
        if (done > 0 && (running_ == nullptr || *running_ != 0)) {
          std::fprintf(stderr,
                       "The input ended inside a record: its %d bytes of %d were dropped.\n",
                       done, len);
        }
        return -1;
      }
      aheadEnd_ = got;
      if (done + got < len) usleep(kShortTransferUs);
    }
    const int take = std::min(len - done, aheadEnd_ - aheadStart_);
    std::memcpy(buf + done, ahead_.get() + aheadStart_, static_cast<size_t>(take));
    aheadStart_ += take;
    done += take;
  }
  ConvertEndian(len, buf);
  return len;
}

int QIROASREngineDataFile::WriteData(int len, char* buf) {
  if (len <= 0) return len == 0 ? 0 : -1;
  ConvertEndian(len, buf);
  int done = 0;
  while (done < len) {
    const int put = WriteDataCore(len - done, buf + done);
    if (put < 0) return -1;
    done += put;
    if (done < len) usleep(kShortTransferUs);
  }
  return len;
}

int QIROASREngineDataFile::QueueRecord() {
  if (recordSize_ <= 0) return recordSize_;  // text formats write no records
  if (!queue_) {
    queueSize_ = std::max(kWriteBehindBytes, recordSize_);
    queue_.reset(new (std::nothrow) char[static_cast<size_t>(queueSize_)]);
    if (!queue_) return -1;
  }
  if (queueSize_ - queued_ < recordSize_ && !Flush()) return -1;
  ConvertEndian(recordSize_, buffer_.get());
  std::memcpy(queue_.get() + queued_, buffer_.get(), static_cast<size_t>(recordSize_));
  queued_ += recordSize_;
  return recordSize_;
}

bool QIROASREngineDataFile::Flush() {
  int done = 0;
  while (done < queued_) {
    const int put = WriteDataCore(queued_ - done, queue_.get() + done);
    if (put < 0) {
      queued_ = 0;
      return false;
    }
    done += put;
    if (done < queued_) usleep(kShortTransferUs);
  }
  queued_ = 0;
  return true;
}

void QIROASREngineDataFile::ConvertEndian(int len, char* buf) {
  if (byteOrder_ == hostByteOrder_) return;
  record::ReverseByteOrder(format_, elementSize_, len, buf);
}

void QIROASREngineDataFile::CloseFile() {
  if (descriptor_ == -1 || descriptor_ == STDIN_FILENO || descriptor_ == STDOUT_FILENO) return;
  close(descriptor_);
  if (accepted_ != -1) close(accepted_);
  descriptor_ = -1;
  accepted_ = -1;
}
