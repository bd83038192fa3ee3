/*
 * Drives a TCPServer and throws VoiceServerError when its connect, disconnect, send or receive
 * reports failure. A connection starts in connect, or in replace for a waiting peer; both call
 * accepted() to reset its state, and read then moves the clock that silentFor checks. A failed
 * read or write leaves is_connect_ set until disconnect or connect is called.
 */
#include "VoiceServer.h"

VoiceServer::VoiceServer() : data_connector_(std::make_shared<TCPServer>()) {}

bool VoiceServer::initialize() { return true; }

int VoiceServer::connect(uint16_t port) {
  if (is_connect_) {
    if (data_connector_->disconnect() != 0) {
      throw VoiceServerError("Data connector disconnect failed.");
    }
    is_connect_ = false;
  }
  // If this throws, is_connect_ is false, so a retry skips the disconnect above and can still use
  // the listening socket, and any queued peer, that a timed-out attempt left.
  if (data_connector_->connect(port) != 0) {
    throw VoiceServerError("Data connector connect failed. PORT:" + std::to_string(port));
  }
  is_connect_ = true;
  accepted();
  return 0;
}

int VoiceServer::listenDescriptor() const {
  return is_connect_ ? data_connector_->listenDescriptor() : -1;
}

bool VoiceServer::silentFor(uint32_t milliseconds) const {
  // The bound is inclusive: silentFor(0) is true right after an accept.
  return is_connect_ && std::chrono::steady_clock::now() - last_received_ >=
                            std::chrono::milliseconds(milliseconds);
}

bool VoiceServer::replace() {
  switch (data_connector_->acceptWaiting()) {
    case 0:
      accepted();
      return true;
    case -3:
      throw VoiceServerError("Data connector disconnect failed.");
    default:
      return false;
  }
}

void VoiceServer::accepted() {
  received_ = false;
  last_received_ = std::chrono::steady_clock::now();
}

int VoiceServer::disconnect() {
  if (!is_connect_) {
    return 0;
  }
  if (data_connector_->disconnect() != 0) {
    throw VoiceServerError("Data connector disconnect failed.");
  }
  is_connect_ = false;
  return 0;
}

int VoiceServer::write(const void* data, uint32_t size) {
  if (data == nullptr || size == 0) {
    throw VoiceServerError("Invalid argument.");
  }
  const int result = data_connector_->send(data, size);
  if (result < 0) {
    throw VoiceServerError("Data connector write failed.");
  }
  return result;
}

int VoiceServer::read(void* data, uint32_t size, uint32_t timeout) {
  if (data == nullptr || size == 0) {
    throw VoiceServerError("Invalid argument.");
  }
  const int result = data_connector_->receive(data, size, timeout);
  if (result < 0) {
    throw VoiceServerError("Data connector read failed.");
  }
  // A result of 0 can mean a timeout or a closed peer, so it must not restart the silence clock.
  if (result > 0) {
    received_ = true;
    last_received_ = std::chrono::steady_clock::now();
  }
  return result;
}

bool VoiceServer::isConnect() const { return is_connect_; }
