#include "SoundClient.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "NetTestSupport.h"

namespace {

std::string errorText(const std::function<void()>& call) {
  try {
    call();
  } catch (const SoundClientError& error) {
    return error.what();
  }
  return "no SoundClientError";
}

// What the service side has received: at least `expected` bytes (waiting up
// to 30 s for them), then whatever else is already there. Bytes sent when
// none were expected show up in the next call, since the stream keeps order.
std::string receivedBy(int service, size_t expected) {
  std::string bytes;
  pollfd p{service, POLLIN, 0};
  char buffer[64];
  while (::poll(&p, 1, bytes.size() < expected ? 30000 : 0) == 1) {
    const ssize_t got = ::read(service, buffer, sizeof(buffer));
    if (got <= 0) {
      break;
    }
    bytes.append(buffer, static_cast<size_t>(got));
  }
  return bytes;
}

// Expects exactly `expected` to have been sent to the service since the last check.
void expectReceived(int service, const std::string& expected) {
  EXPECT_EQ(receivedBy(service, expected.size()), expected);
}

// Waits up to 30 s until `size` bytes wait to be read on fd.
bool waitPending(int fd, size_t size) {
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       std::chrono::steady_clock::now() < deadline;) {
    int pending = 0;
    if (::ioctl(fd, FIONREAD, &pending) == 0 && static_cast<size_t>(pending) >= size) {
      return true;
    }
    ::usleep(1000);
  }
  return false;
}

// Sends from the service and waits until the bytes are in the client's
// socket, since the client only polls.
void sendFromService(int service, const std::string& bytes) {
  ASSERT_EQ(::write(service, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ASSERT_TRUE(nettest::waitAcknowledged(service));
}

// The speech service's sound port, with the client connected to it.
class SoundClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(client_.initialize());
    ASSERT_EQ(client_.connect("127.0.0.1", service_port_.port), 0);
    ASSERT_TRUE(client_.isConnect());
    service_ = service_port_.acceptPeer();
    ASSERT_GE(service_, 0);
  }
  void TearDown() override {
    if (service_ >= 0) {
      ::close(service_);
    }
  }

  nettest::Listener service_port_;
  SoundClient client_;
  int service_ = -1;
};

TEST_F(SoundClientTest, FollowsTheServicesEndPointDetectionState) {
  client_.process();  // nothing pending: returns at once
  EXPECT_TRUE(client_.getEpdState());
  sendFromService(service_, "BEGIN\n\nEPD_OFF\n\n");
  client_.process();
  EXPECT_FALSE(client_.getEpdState());
  sendFromService(service_, "EPD_O");
  client_.process();
  EXPECT_FALSE(client_.getEpdState());
  sendFromService(service_, "N\n\n");
  client_.process();
  EXPECT_TRUE(client_.getEpdState());
}

TEST_F(SoundClientTest, TakesEverythingPendingInOneCall) {
  // A long sound data packet must not hold back the command behind it: one
  // call takes all that has arrived, not a fixed block.
  const std::string payload(20000, '\x7f');
  const std::string bytes = "DATA 20000\n\n" + payload + "EPD_OFF\n\n";
  ASSERT_EQ(::write(service_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ASSERT_TRUE(waitPending(client_.descriptor(), bytes.size()));
  client_.process();
  EXPECT_FALSE(client_.getEpdState());
}

TEST_F(SoundClientTest, DisconnectResetsTheProcessor) {
  sendFromService(service_, "EPD_OFF\n\nDATA 10\n\nabc");
  client_.process();
  EXPECT_FALSE(client_.getEpdState());
  EXPECT_EQ(client_.disconnect(), 0);
  EXPECT_FALSE(client_.isConnect());
  EXPECT_TRUE(client_.getEpdState());
  EXPECT_EQ(client_.disconnect(), 0);
  expectReceived(service_, "");  // the service sees the close, nothing else

  // Reconnected, the rest of the cut packet is noise, not payload.
  ::close(service_);
  ASSERT_EQ(client_.connect("127.0.0.1", service_port_.port), 0);
  service_ = service_port_.acceptPeer();
  sendFromService(service_, "defghijEPD_OFF\n\n");
  client_.process();
  EXPECT_FALSE(client_.getEpdState());
}

TEST_F(SoundClientTest, ClosedServiceIsAnError) {
  // What the service sent before closing is still taken; then the end of the
  // connection is reported, so that the bridge reconnects.
  sendFromService(service_, "EPD_OFF\n\n");
  ::close(service_);
  service_ = -1;
  std::string failure;
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       failure.empty() && std::chrono::steady_clock::now() < deadline;) {
    failure = errorText([&] { client_.process(); });
    if (failure == "no SoundClientError") {
      failure.clear();
      pollfd p{client_.descriptor(), POLLIN, 0};
      ::poll(&p, 1, 10);
    }
  }
  EXPECT_EQ(failure, "[SoundClientError] Sound client connection closed by peer.");
  EXPECT_FALSE(client_.getEpdState());
}

TEST(SoundClientErrors, ReportFailuresWithTheirTexts) {
  const uint16_t port = nettest::freePort();
  SoundClient client;
  EXPECT_EQ(
      errorText([&] { client.connect("127.0.0.1", port); }),
      "[SoundClientError] Sound client connect failed. IP:127.0.0.1 PORT:" + std::to_string(port));
  EXPECT_FALSE(client.isConnect());
  EXPECT_EQ(errorText([&] { client.process(); }), "[SoundClientError] Sound client read failed.");
  EXPECT_EQ(client.disconnect(), 0);
}

// Reaches the protected block operations.
class ExposedSoundClient : public SoundClient {
 public:
  using SoundClient::read;
  using SoundClient::write;
};

TEST(SoundClientErrors, RejectEmptyOrNullBuffers) {
  ExposedSoundClient client;
  char buffer[4];
  const std::string invalid = "[SoundClientError] Invalid argument.";
  EXPECT_EQ(errorText([&] { client.write(buffer, 0); }), invalid);
  EXPECT_EQ(errorText([&] { client.write(nullptr, 4); }), invalid);
  EXPECT_EQ(errorText([&] { client.read(buffer, 0, 0); }), invalid);
  EXPECT_EQ(errorText([&] { client.read(nullptr, 4, 0); }), invalid);
}

// The only test that touches the play-sound state, which belongs to the
// whole program: it starts false and survives every SoundClient.
TEST_F(SoundClientTest, SendsEndPointDetectionSwitchesOnlyOnChange) {
  client_.setPlaySoundState(false);
  expectReceived(service_, "");
  client_.setPlaySoundState(true);
  expectReceived(service_, "epdoff\n\n");
  client_.setPlaySoundState(true);
  expectReceived(service_, "");
  client_.setPlaySoundState(false);
  expectReceived(service_, "epdon\n\n");
  client_.setPlaySoundState(true);
  expectReceived(service_, "epdoff\n\n");

  // A new connection (as after a reconnection) is told the robot's state
  // again: the service may have lost it with the old connection.
  SoundClient next;
  ASSERT_EQ(next.connect("127.0.0.1", service_port_.port), 0);
  int next_service = service_port_.acceptPeer();
  ASSERT_GE(next_service, 0);
  next.setPlaySoundState(true);
  expectReceived(next_service, "epdoff\n\n");
  next.setPlaySoundState(true);
  expectReceived(next_service, "");
  next.setPlaySoundState(false);
  expectReceived(next_service, "epdon\n\n");
  // Reconnected while the robot is silent and the service was told so:
  // nothing to repeat.
  ASSERT_EQ(next.connect("127.0.0.1", service_port_.port), 0);
  ::close(next_service);
  next_service = service_port_.acceptPeer();
  ASSERT_GE(next_service, 0);
  next.setPlaySoundState(false);
  expectReceived(next_service, "");

  // A service that has gone away makes a switch fail. The failed switch is
  // not counted as told: the next connection gets it.
  ::close(next_service);
  std::string failure;
  bool failed_state = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int change = 0; failure.empty() && std::chrono::steady_clock::now() < deadline; ++change) {
    failed_state = change % 2 == 0;
    failure = errorText([&] { next.setPlaySoundState(failed_state); });
    if (failure == "no SoundClientError") {
      failure.clear();
      ::usleep(10000);
    }
  }
  EXPECT_EQ(failure, "[SoundClientError] Sound client write failed.");
  SoundClient after;
  ASSERT_EQ(after.connect("127.0.0.1", service_port_.port), 0);
  const int after_service = service_port_.acceptPeer();
  ASSERT_GE(after_service, 0);
  after.setPlaySoundState(failed_state);
  expectReceived(after_service, failed_state ? "epdoff\n\n" : "epdon\n\n");
  ::close(after_service);
}

}  // namespace
