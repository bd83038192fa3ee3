#ifndef BREVAN_SOUNDCLIENT_H
#define BREVAN_SOUNDCLIENT_H

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "SoundClientProcessor.h"
#include "TCPClient.h"

// A failure on the sound connection; what() is "[SoundClientError] " and
// the message.
class SoundClientError : public std::runtime_error {
 public:
  explicit SoundClientError(const std::string& message)
      : std::runtime_error("[SoundClientError] " + message) {}
};

// The bridge's connection to the speech service's sound port: follows the
// service's end-point-detection state from its packets and tells the
// service to switch end-point detection off while the robot plays sound.
// Every failure becomes a SoundClientError.
class SoundClient {
 public:
  SoundClient();
  virtual ~SoundClient() = default;
  SoundClient(const SoundClient&) = delete;
  SoundClient& operator=(const SoundClient&) = delete;

  // Resets the packet processor.
  bool initialize();
  // ip_addr is dotted-quad text.
  int connect(const std::string& ip_addr, uint16_t port);
  // Always resets the packet processor, connected or not.
  int disconnect();
  // Takes everything the service has sent (up to MAX_READ_PER_CALL bytes),
  // without waiting. The service closing its end is an error.
  void process();
  bool getEpdState() const;
  // Sends "epdoff\n\n" (true) or "epdon\n\n" (false) when the connection has
  // not been told this state yet. A new connection is told the state unless
  // the robot is silent and the service was last told so (by any SoundClient
  // of this program) or never told anything. A state counts as told only
  // once its command is written.
  void setPlaySoundState(bool state);
  bool isConnect() const;
  // The connected socket, for a caller that waits on it beside other
  // descriptors; -1 while not connected.
  int descriptor() const { return client_->descriptor(); }

  // Bytes one process call takes at most, so that a flood on the sound port
  // cannot keep the loop from the data connection; a longest sound data
  // packet fits.
  static constexpr uint32_t MAX_READ_PER_CALL = 2u << 20;

 protected:
  int write(const void* data, uint32_t size);
  int read(void* data, uint32_t size, uint32_t timeout);

 private:
  // True when the service has bytes (or the end of the connection) to read.
  bool pending();

  bool is_connect_ = false;
  TCPClientPtr client_;
  SoundClientProcessorPtr processor_;
  // What this connection has been told of the play-sound state.
  bool told_ = false;
  bool told_state_ = false;
  std::vector<char> read_buffer_;
};

using SoundClientPtr = std::shared_ptr<SoundClient>;

#endif  // BREVAN_SOUNDCLIENT_H
