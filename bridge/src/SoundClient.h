#ifndef BREVAN_SOUNDCLIENT_H
#define BREVAN_SOUNDCLIENT_H

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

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
  // Takes what the service has sent, at most 1024 bytes, without waiting.
  void process();
  bool getEpdState() const;
  // Sends "epdoff\n\n" (true) or "epdon\n\n" (false) when the state differs
  // from the last one sent by any SoundClient of this program.
  void setPlaySoundState(bool state);
  bool isConnect() const;

 protected:
  int write(const void* data, uint32_t size);
  int read(void* data, uint32_t size, uint32_t timeout);

 private:
  bool is_connect_ = false;
  TCPClientPtr client_;
  SoundClientProcessorPtr processor_;
};

using SoundClientPtr = std::shared_ptr<SoundClient>;

#endif  // BREVAN_SOUNDCLIENT_H
