#include "VoiceServer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "NetTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

long millisecondsSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Connects the speech-service side while VoiceServer::connect waits; -1 if
// the connect failed (the peer is stopped and joined on that path too).
int connectService(VoiceServer& server, uint16_t port) {
  nettest::PeerThread peer(port);
  int result = -1;
  EXPECT_NO_THROW(result = server.connect(port));
  EXPECT_EQ(result, 0);
  const int service = peer.take();
  if (result != 0 && service >= 0) {
    ::close(service);
    return -1;
  }
  return service;
}

std::string errorText(const std::function<void()>& call) {
  try {
    call();
  } catch (const VoiceServerError& error) {
    return error.what();
  }
  return "no VoiceServerError";
}

class VoiceServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.initialize());
    service_ = connectService(server_, port_);
    ASSERT_GE(service_, 0);
    ASSERT_TRUE(server_.isConnect());
  }
  void TearDown() override {
    if (service_ >= 0) {
      ::close(service_);
    }
  }

  uint16_t port_ = nettest::freePort();
  VoiceServer server_;
  int service_ = -1;
};

TEST_F(VoiceServerTest, ReadsAndWritesRecords) {
  std::vector<char> record(324);
  for (size_t i = 0; i < record.size(); ++i) {
    record[i] = static_cast<char>(i * 7);
  }
  ASSERT_EQ(::write(service_, record.data(), record.size()), 324);
  std::vector<char> got(324);
  int total = 0;
  for (int reads = 0; reads < 10 && total < 324; ++reads) {
    total += server_.read(got.data() + total, 324 - total, 30000);
  }
  EXPECT_EQ(got, record);

  EXPECT_EQ(server_.write(record.data(), 324), 324);
  std::vector<char> echoed(324);
  ASSERT_TRUE(nettest::readExactly(service_, echoed.data(), echoed.size()));
  EXPECT_EQ(echoed, record);

  // A part record is handed over as it is; the caller sees the short count.
  ASSERT_EQ(::write(service_, record.data(), 100), 100);
  EXPECT_EQ(server_.read(got.data(), 324, 30000), 100);
}

TEST_F(VoiceServerTest, IdleReadTimesOutWithoutError) {
  char buffer[324];
  const auto start = Clock::now();
  EXPECT_EQ(server_.read(buffer, sizeof(buffer), 100), 0);
  const long waited = millisecondsSince(start);
  EXPECT_GE(waited, 95);
  EXPECT_LT(waited, 30000);  // ends: only the lower bound is exact on a loaded machine
  EXPECT_TRUE(server_.isConnect());
}

TEST_F(VoiceServerTest, RejectsEmptyOrNullBuffers) {
  char buffer[4];
  const std::string invalid = "[VoiceServerError] Invalid argument.";
  EXPECT_EQ(errorText([&] { server_.write(buffer, 0); }), invalid);
  EXPECT_EQ(errorText([&] { server_.write(nullptr, 4); }), invalid);
  EXPECT_EQ(errorText([&] { server_.read(buffer, 0, 0); }), invalid);
  EXPECT_EQ(errorText([&] { server_.read(nullptr, 4, 0); }), invalid);
  EXPECT_TRUE(server_.isConnect());
}

TEST_F(VoiceServerTest, ClosedServiceIsNoticedByAFailingWrite) {
  ::close(service_);
  service_ = -1;
  char buffer[324] = {};
  EXPECT_EQ(server_.read(buffer, sizeof(buffer), 100), 0);
  EXPECT_TRUE(server_.isConnect());

  // The first writes may still be taken by the local stack; once the
  // service's reset is back, a write fails.
  std::string text;
  for (const auto deadline = Clock::now() + std::chrono::seconds(30);
       text.empty() && Clock::now() < deadline;) {
    try {
      server_.write(buffer, sizeof(buffer));
      ::usleep(10000);
    } catch (const VoiceServerError& error) {
      text = error.what();
    }
  }
  EXPECT_EQ(text, "[VoiceServerError] Data connector write failed.");
  EXPECT_TRUE(server_.isConnect());  // only disconnect clears it
  EXPECT_EQ(server_.disconnect(), 0);
  EXPECT_FALSE(server_.isConnect());
  EXPECT_EQ(server_.disconnect(), 0);
}

TEST_F(VoiceServerTest, ConnectWhileConnectedStartsOver) {
  // The next service connects once the first one has been hung up on: a
  // connection made earlier would go to the listening socket being closed.
  const int first = service_;
  bool hung_up = false;
  std::thread peer([&] {
    pollfd p{first, POLLIN, 0};
    char byte;
    hung_up = ::poll(&p, 1, 30000) == 1 && ::read(first, &byte, 1) == 0;
    service_ = nettest::connectWithRetry(port_);
  });
  int result = -1;
  try {
    result = server_.connect(port_);
  } catch (const VoiceServerError& error) {
    ADD_FAILURE() << error.what();
  }
  peer.join();
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(hung_up);
  EXPECT_GE(service_, 0);
  ::close(first);
}

TEST_F(VoiceServerTest, WaitingServiceReplacesTheConnection) {
  EXPECT_FALSE(server_.hasReceived());
  EXPECT_TRUE(server_.silentFor(0));
  EXPECT_FALSE(server_.silentFor(600000));
  EXPECT_FALSE(server_.replace());  // nobody waiting: the connection stays
  EXPECT_TRUE(server_.isConnect());

  const int waiting = nettest::connectWithRetry(port_);
  ASSERT_GE(waiting, 0);
  ASSERT_EQ(::write(waiting, "x", 1), 1);
  pollfd p{server_.listenDescriptor(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 30000), 1);
  EXPECT_TRUE(server_.replace());
  EXPECT_TRUE(server_.isConnect());
  EXPECT_FALSE(server_.hasReceived());
  char got = 0;
  EXPECT_EQ(server_.read(&got, 1, 1000), 1);
  EXPECT_EQ(got, 'x');
  EXPECT_TRUE(server_.hasReceived());
  EXPECT_FALSE(server_.silentFor(600000));

  pollfd hung_up{service_, POLLIN, 0};
  ASSERT_EQ(::poll(&hung_up, 1, 2000), 1);
  EXPECT_EQ(::read(service_, &got, 1), 0);
  ::close(service_);
  service_ = waiting;
  EXPECT_EQ(server_.disconnect(), 0);
  EXPECT_EQ(server_.listenDescriptor(), -1);
  EXPECT_FALSE(server_.silentFor(0));
}

TEST(VoiceServerNoPeer, ConnectTimesOutAndALaterConnectWorks) {
  const uint16_t port = nettest::freePort();
  VoiceServer server;
  EXPECT_EQ(server.disconnect(), 0);
  EXPECT_EQ(errorText([&] { server.connect(port); }),
            "[VoiceServerError] Data connector connect failed. PORT:" + std::to_string(port));
  EXPECT_FALSE(server.isConnect());

  // The peer may first reach the listening socket that the timed-out
  // connect left open; the next connect closes it and listens anew.
  const int service = connectService(server, port);
  EXPECT_GE(service, 0);
  EXPECT_TRUE(server.isConnect());
  if (service >= 0) {
    ::close(service);
  }
}

}  // namespace
