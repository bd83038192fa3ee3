#include "TCPClient.h"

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

class TCPClientTest : public ::testing::Test {
 protected:
  // Connects the client to the listener and accepts it there.
  void connectPeer() {
    ASSERT_EQ(client_.connect("127.0.0.1", listener_.port), 0);
    peer_ = listener_.acceptPeer();
    ASSERT_GE(peer_, 0);
  }

  void TearDown() override {
    if (peer_ >= 0) {
      ::close(peer_);
    }
  }

  nettest::Listener listener_;
  TCPClient client_;
  int peer_ = -1;
};

TEST_F(TCPClientTest, ExchangesBytesBothWays) {
  connectPeer();
  EXPECT_TRUE(client_.isConnect());
  EXPECT_EQ(client_.send("epdon\n\n", 7), 7);
  char sent[7];
  ASSERT_TRUE(nettest::readExactly(peer_, sent, sizeof(sent)));
  EXPECT_EQ(std::string(sent, 7), "epdon\n\n");

  ASSERT_EQ(::write(peer_, "BEGIN\n\n", 7), 7);
  char got[16] = {};
  EXPECT_EQ(client_.receive(got, 4, 30000), 4);  // at most size bytes
  EXPECT_EQ(client_.receive(got + 4, sizeof(got) - 4, 30000), 3);
  EXPECT_EQ(std::string(got, 7), "BEGIN\n\n");
}

TEST_F(TCPClientTest, ReceiveOnIdleConnectionWaitsForTheTimeOut) {
  connectPeer();
  char buffer[8];
  // Only the lower bounds are exact; the upper ones leave room for a loaded machine.
  auto start = Clock::now();
  EXPECT_EQ(client_.receive(buffer, sizeof(buffer), 0), 0);
  EXPECT_LT(millisecondsSince(start), 2000);

  start = Clock::now();
  EXPECT_EQ(client_.receive(buffer, sizeof(buffer), 250), 0);
  const long waited = millisecondsSince(start);
  EXPECT_GE(waited, 240);
  EXPECT_LT(waited, 30000);
}

TEST_F(TCPClientTest, ClosedPeerReadsAsNothingAndWritesFailWithoutSigpipe) {
  connectPeer();
  ::close(peer_);
  peer_ = -1;

  char buffer[8];
  const auto start = Clock::now();
  EXPECT_EQ(client_.receive(buffer, sizeof(buffer), 30000), 0);
  EXPECT_LT(millisecondsSince(start), 15000);  // end of stream is readable at once
  EXPECT_TRUE(client_.isConnect());

  // The first write may still be accepted by the local stack; once the
  // peer's reset is back, a write fails. Without protection the process
  // would die of SIGPIPE here.
  int result = 0;
  for (const auto deadline = Clock::now() + std::chrono::seconds(30);
       result >= 0 && Clock::now() < deadline;) {
    result = client_.send("x", 1);
    if (result >= 0) {
      ::usleep(10000);
    }
  }
  EXPECT_EQ(result, -4);
}

TEST_F(TCPClientTest, SignalDuringTheWaitReadsAsNothing) {
  connectPeer();
  char buffer[8];
  nettest::InterruptAfter interrupt(50);
  const auto start = Clock::now();
  EXPECT_EQ(client_.receive(buffer, sizeof(buffer), 30000), 0);
  EXPECT_LT(millisecondsSince(start), 15000);  // cut short, not the whole wait
}

TEST_F(TCPClientTest, DisconnectEndsTheConnectionDespiteChildProcesses) {
  connectPeer();
  nettest::ChildProcess engine;  // started while the connection is up
  EXPECT_EQ(client_.disconnect(), 0);
  char byte;
  pollfd p{peer_, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 30000), 1);
  EXPECT_EQ(::read(peer_, &byte, 1), 0);  // the peer sees the end at once
}

TEST_F(TCPClientTest, RejectsMisuseWithStatusCodes) {
  char buffer[4];
  {
    LogCapture log;
    EXPECT_EQ(client_.send("x", 1), -2);
    EXPECT_NE(log.text().find("DEBUG: Socket is aleady closed.\n"), std::string::npos);
  }
  EXPECT_EQ(client_.receive(buffer, sizeof(buffer), 0), -2);
  EXPECT_EQ(client_.disconnect(), 0);

  connectPeer();
  {
    LogCapture log;
    EXPECT_EQ(client_.send("x", 0), -1);
    EXPECT_EQ(client_.send(nullptr, 1), -1);
    EXPECT_NE(log.text().find("DEBUG: Invalid parameter.\n"), std::string::npos);
  }
  EXPECT_EQ(client_.receive(buffer, 0, 0), -1);
  EXPECT_EQ(client_.receive(nullptr, 4, 0), -1);
}

TEST_F(TCPClientTest, ReconnectsAfterDisconnect) {
  connectPeer();
  EXPECT_EQ(client_.disconnect(), 0);
  EXPECT_FALSE(client_.isConnect());
  EXPECT_EQ(client_.send("x", 1), -2);
  ::close(peer_);
  peer_ = -1;

  connectPeer();
  EXPECT_EQ(client_.send("y", 1), 1);
  // Connecting while connected replaces the connection.
  const int first_peer = peer_;
  connectPeer();
  char got;
  EXPECT_TRUE(nettest::readExactly(first_peer, &got, 1));   // the 'y'
  EXPECT_FALSE(nettest::readExactly(first_peer, &got, 1));  // then closed
  ::close(first_peer);
}

TEST(TCPClientRefused, FailsWithoutLeakingDescriptors) {
  const uint16_t port = nettest::freePort();
  TCPClient client;
  LogCapture log;
  const int before = nettest::openDescriptorCount();
  for (int attempt = 0; attempt < 20; ++attempt) {
    EXPECT_EQ(client.connect("127.0.0.1", port), -2);
  }
  EXPECT_EQ(nettest::openDescriptorCount(), before);
  EXPECT_FALSE(client.isConnect());
  EXPECT_NE(log.text().find("WARNING: Socket connect error. error : " +
                            std::string(std::strerror(ECONNREFUSED)) + "\n"),
            std::string::npos);
}

TEST(TCPClientRefused, MalformedAddressFailsToConnect) {
  TCPClient client;
  LogCapture log;
  // inet_addr gives INADDR_NONE, i.e. the broadcast address, which a stream
  // socket cannot reach.
  EXPECT_EQ(client.connect("not.an.address", nettest::freePort()), -2);
  EXPECT_FALSE(client.isConnect());
}

}  // namespace
