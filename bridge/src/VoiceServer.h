#ifndef BREVAN_VOICESERVER_H
#define BREVAN_VOICESERVER_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "TCPServer.h"

// A failure on the data connection; what() is "[VoiceServerError] " and the
// message.
class VoiceServerError : public std::runtime_error {
 public:
  explicit VoiceServerError(const std::string& message)
      : std::runtime_error("[VoiceServerError] " + message) {}
};

// The bridge's end of the data connection: the speech service connects to
// it, sends speech records and reads the suppressed ones back. Every failure
// of the socket underneath becomes a VoiceServerError.
class VoiceServer {
 public:
  VoiceServer();
  virtual ~VoiceServer() = default;
  VoiceServer(const VoiceServer&) = delete;
  VoiceServer& operator=(const VoiceServer&) = delete;

  bool initialize();
  // Listens on all local addresses and waits up to 5 seconds for the peer.
  int connect(uint16_t port);
  int disconnect();
  // Returns the byte count written.
  int write(const void* data, uint32_t size);
  // Returns the byte count read; 0 when nothing arrived within timeout
  // milliseconds or the peer has closed its end.
  int read(void* data, uint32_t size, uint32_t timeout);
  bool isConnect() const;
  // The data connection's socket, for a caller that waits on it beside other
  // descriptors and then reads without waiting; -1 while not connected.
  int descriptor() const { return data_connector_->descriptor(); }
  // The listening socket while a connection is served, for a caller that
  // waits for a further peer; -1 otherwise.
  int listenDescriptor() const;
  // True when the current connection has sent nothing for at least
  // `milliseconds`, counted from its accept or its last byte.
  bool silentFor(uint32_t milliseconds) const;
  // True once the current connection has sent a byte.
  bool hasReceived() const { return received_; }
  // Takes the peer waiting on the listening socket in place of the current
  // connection, which is closed. False when no peer was waiting after all
  // (the current connection is kept).
  bool replace();

 private:
  // Starts the silence clock of a new connection.
  void accepted();

  bool is_connect_ = false;
  TCPServerPtr data_connector_;
  bool received_ = false;
  std::chrono::steady_clock::time_point last_received_;
};

using VoiceServerPtr = std::shared_ptr<VoiceServer>;

#endif  // BREVAN_VOICESERVER_H
