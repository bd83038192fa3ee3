#include "TCPServer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "NetTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

long millisecondsSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A peer that connects to the server under test from a second thread, since
// TCPServer::connect blocks while it waits for one.
class Peer {
 public:
  explicit Peer(uint16_t port) : thread_(port) {}
  ~Peer() { close(); }
  // Once the server's connect has returned: the peer's connection.
  int fd() {
    if (!taken_) {
      fd_ = thread_.take();
      taken_ = true;
    }
    return fd_;
  }
  void close() {
    if (fd() >= 0) {
      ::close(fd_);
    }
    fd_ = -1;
  }

 private:
  nettest::PeerThread thread_;
  bool taken_ = false;
  int fd_ = -1;
};

class TCPServerTest : public ::testing::Test {
 protected:
  uint16_t port_ = nettest::freePort();
  TCPServer server_;
};

TEST_F(TCPServerTest, AcceptsOnePeerAndExchangesBytes) {
  Peer peer(port_);
  ASSERT_EQ(server_.connect(port_), 0);
  ASSERT_GE(peer.fd(), 0);
  EXPECT_TRUE(server_.isConnect());

  char record[324];
  for (size_t i = 0; i < sizeof(record); ++i) {
    record[i] = static_cast<char>(i);
  }
  ASSERT_EQ(::write(peer.fd(), record, sizeof(record)), 324);
  char got[324] = {};
  int total = 0;
  for (int reads = 0; reads < 10 && total < 324; ++reads) {
    const int n = server_.receive(got + total, 324 - total, 30000);
    ASSERT_GE(n, 0);
    total += n;
  }
  ASSERT_EQ(total, 324);
  EXPECT_EQ(std::memcmp(got, record, 324), 0);

  EXPECT_EQ(server_.send(record, 324), 324);
  char echoed[324];
  ASSERT_TRUE(nettest::readExactly(peer.fd(), echoed, sizeof(echoed)));
  EXPECT_EQ(std::memcmp(echoed, record, 324), 0);
}

TEST_F(TCPServerTest, ReceiveOnIdleConnectionWaitsForTheTimeOut) {
  Peer peer(port_);
  ASSERT_EQ(server_.connect(port_), 0);
  char buffer[8];
  // Only the lower bounds are exact; the upper ones leave room for a loaded machine.
  auto start = Clock::now();
  EXPECT_EQ(server_.receive(buffer, sizeof(buffer), 0), 0);
  EXPECT_LT(millisecondsSince(start), 2000);

  start = Clock::now();
  EXPECT_EQ(server_.receive(buffer, sizeof(buffer), 1100), 0);
  const long waited = millisecondsSince(start);
  EXPECT_GE(waited, 1090);  // one second and 100 000 microseconds
  EXPECT_LT(waited, 30000);
}

TEST_F(TCPServerTest, SignalDuringTheWaitReadsAsNothing) {
  Peer peer(port_);
  ASSERT_EQ(server_.connect(port_), 0);
  ASSERT_GE(peer.fd(), 0);  // its thread has ended: the signal comes to this one
  char buffer[8];
  nettest::InterruptAfter interrupt(50);
  const auto start = Clock::now();
  EXPECT_EQ(server_.receive(buffer, sizeof(buffer), 30000), 0);
  EXPECT_LT(millisecondsSince(start), 15000);  // cut short, not the whole wait
}

TEST_F(TCPServerTest, DisconnectEndsTheConnectionDespiteChildProcesses) {
  Peer peer(port_);
  ASSERT_EQ(server_.connect(port_), 0);
  nettest::ChildProcess engine;  // started while the connection is up
  EXPECT_EQ(server_.disconnect(), 0);
  char byte;
  pollfd p{peer.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 30000), 1);
  EXPECT_EQ(::read(peer.fd(), &byte, 1), 0);  // the peer sees the end at once
}

TEST_F(TCPServerTest, ClosedPeerReadsAsNothingAndWritesFailWithoutSigpipe) {
  Peer peer(port_);
  ASSERT_EQ(server_.connect(port_), 0);
  peer.close();

  char buffer[8];
  const auto start = Clock::now();
  EXPECT_EQ(server_.receive(buffer, sizeof(buffer), 30000), 0);
  EXPECT_LT(millisecondsSince(start), 15000);  // end of stream is readable at once
  EXPECT_TRUE(server_.isConnect());

  // The first writes may still be taken by the local stack; once the peer's
  // reset is back, a write fails.
  LogCapture log;
  int result = 0;
  for (const auto deadline = Clock::now() + std::chrono::seconds(30);
       result >= 0 && Clock::now() < deadline;) {
    result = server_.send("x", 1);
    if (result >= 0) {
      ::usleep(10000);
    }
  }
  EXPECT_EQ(result, -4);
  EXPECT_NE(log.text().find("WARNING: Socket write failed. error : "), std::string::npos);
}

TEST_F(TCPServerTest, TimesOutWithoutPeerThenBindsTheSamePortAgain) {
  {
    LogCapture log;
    const auto start = Clock::now();
    EXPECT_EQ(server_.connect(port_), -7);
    EXPECT_GE(millisecondsSince(start), 4900);
    EXPECT_FALSE(server_.isConnect());
    EXPECT_NE(log.text().find("WARNING: Socket accept timeout occured.\n"), std::string::npos);
  }
  const int after_time_out = nettest::openDescriptorCount();
  {
    Peer peer(port_);
    EXPECT_EQ(server_.connect(port_), 0);
    EXPECT_GE(peer.fd(), 0);
    // No second listening socket beside the one of the failed attempt.
    EXPECT_EQ(nettest::openDescriptorCount(), after_time_out + 2);  // + accepted + peer
  }
  EXPECT_EQ(server_.disconnect(), 0);
  EXPECT_EQ(nettest::openDescriptorCount(), after_time_out - 1);
}

TEST_F(TCPServerTest, PeerArrivingBetweenAttemptsIsServedByTheNextOne) {
  // The bridge pauses between connection attempts. A service that connects
  // meanwhile is in the listen queue already: the next attempt must take it,
  // not reset it by closing that socket and listening anew.
  EXPECT_EQ(server_.connect(port_), -7);
  const int peer = nettest::connectWithRetry(port_);
  ASSERT_GE(peer, 0);
  ASSERT_EQ(::write(peer, "p", 1), 1);
  const int before = nettest::openDescriptorCount();
  EXPECT_EQ(server_.connect(port_), 0);
  EXPECT_EQ(nettest::openDescriptorCount(), before + 1);  // + accepted
  char got = 0;
  EXPECT_EQ(server_.receive(&got, 1, 30000), 1);
  EXPECT_EQ(got, 'p');
  EXPECT_EQ(server_.send("q", 1), 1);
  ASSERT_TRUE(nettest::readExactly(peer, &got, 1));
  EXPECT_EQ(got, 'q');
  ::close(peer);
  EXPECT_EQ(server_.disconnect(), 0);
}

TEST_F(TCPServerTest, RepeatedBindFailuresLeakNoDescriptors) {
  nettest::Listener occupant;  // holds its port for the whole test
  LogCapture log;
  const int before = nettest::openDescriptorCount();
  for (int attempt = 0; attempt < 20; ++attempt) {
    EXPECT_EQ(server_.connect(occupant.port), -2);
  }
  EXPECT_LE(nettest::openDescriptorCount(), before + 1);  // at most the last attempt's socket
  EXPECT_EQ(server_.disconnect(), 0);
  EXPECT_EQ(nettest::openDescriptorCount(), before);
  EXPECT_NE(log.text().find("WARNING: Socket bind failed. error : " +
                            std::string(std::strerror(EADDRINUSE)) + "\n"),
            std::string::npos);
}

TEST_F(TCPServerTest, ReconnectsAfterDisconnect) {
  for (int round = 0; round < 2; ++round) {
    Peer peer(port_);
    ASSERT_EQ(server_.connect(port_), 0);
    EXPECT_EQ(server_.send("ok", 2), 2);
    char got[2];
    ASSERT_TRUE(nettest::readExactly(peer.fd(), got, 2));
    EXPECT_EQ(server_.disconnect(), 0);
    EXPECT_FALSE(server_.isConnect());
    EXPECT_EQ(server_.send("ok", 2), -2);
  }
}

TEST_F(TCPServerTest, SecondPeerIsNeverServed) {
  Peer first(port_);
  ASSERT_EQ(server_.connect(port_), 0);
  ASSERT_GE(first.fd(), 0);
  const int second = nettest::connectWithRetry(port_);  // waits in the backlog
  ASSERT_GE(second, 0);
  ASSERT_EQ(::write(second, "2", 1), 1);
  char got;
  EXPECT_EQ(server_.receive(&got, 1, 100), 0);
  ASSERT_EQ(::write(first.fd(), "1", 1), 1);
  EXPECT_EQ(server_.receive(&got, 1, 30000), 1);
  EXPECT_EQ(got, '1');
  ::close(second);
}

TEST_F(TCPServerTest, WaitingPeerCanReplaceTheConnection) {
  Peer first(port_);
  ASSERT_EQ(server_.connect(port_), 0);
  ASSERT_GE(first.fd(), 0);
  // Nobody waiting: nothing changes, and nothing blocks.
  EXPECT_EQ(server_.acceptWaiting(), -2);
  EXPECT_EQ(server_.send("a", 1), 1);
  char got = 0;
  ASSERT_TRUE(nettest::readExactly(first.fd(), &got, 1));

  const int second = nettest::connectWithRetry(port_);
  ASSERT_GE(second, 0);
  ASSERT_EQ(::write(second, "2", 1), 1);
  pollfd waiting{server_.listenDescriptor(), POLLIN, 0};
  ASSERT_EQ(::poll(&waiting, 1, 2000), 1);
  EXPECT_EQ(server_.acceptWaiting(), 0);
  EXPECT_TRUE(server_.isConnect());
  EXPECT_EQ(server_.receive(&got, 1, 30000), 1);
  EXPECT_EQ(got, '2');
  EXPECT_EQ(server_.send("b", 1), 1);
  ASSERT_TRUE(nettest::readExactly(second, &got, 1));
  EXPECT_EQ(got, 'b');
  // The first peer was hung up on.
  pollfd hung_up{first.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&hung_up, 1, 2000), 1);
  EXPECT_EQ(::read(first.fd(), &got, 1), 0);
  ::close(second);
  EXPECT_EQ(server_.disconnect(), 0);
  EXPECT_EQ(server_.acceptWaiting(), -2);
}

TEST_F(TCPServerTest, RejectsMisuseWithStatusCodes) {
  char buffer[4];
  EXPECT_EQ(server_.disconnect(), 0);  // fresh object: nothing to close
  EXPECT_EQ(server_.send("x", 1), -2);
  EXPECT_EQ(server_.receive(buffer, sizeof(buffer), 0), -2);

  Peer peer(port_);
  ASSERT_EQ(server_.connect(port_), 0);
  EXPECT_EQ(server_.send("x", 0), -1);
  EXPECT_EQ(server_.send(nullptr, 1), -1);
  EXPECT_EQ(server_.receive(buffer, 0, 0), -1);
  EXPECT_EQ(server_.receive(nullptr, 4, 0), -1);
}

}  // namespace
