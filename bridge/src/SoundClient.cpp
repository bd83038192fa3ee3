#include "SoundClient.h"

#include <cstring>

#include "WaitReadable.h"
#include "log.h"

namespace {

constexpr uint32_t kReadBlockSize = 64u << 10;

}  // namespace

SoundClient::SoundClient()
    : client_(std::make_shared<TCPClient>()),
      processor_(std::make_shared<SoundClientProcessor>()) {}

bool SoundClient::initialize() { return processor_->initialize(); }

int SoundClient::connect(const std::string& ip_addr, uint16_t port) {
  if (is_connect_) {
    disconnect();
  }
  if (client_->connect(ip_addr, port) != 0) {
    throw SoundClientError("Sound client connect failed. IP:" + ip_addr +
                           " PORT:" + std::to_string(port));
  }
  is_connect_ = true;
  told_ = false;
  return 0;
}

int SoundClient::disconnect() {
  // A packet cut by the disconnection is dropped, and the service's
  // end-point detection counts as on until it says otherwise.
  processor_->initialize();
  if (!is_connect_) {
    return 0;
  }
  if (client_->disconnect() != 0) {
    throw SoundClientError("Sound client disconnect failed.");
  }
  is_connect_ = false;
  return 0;
}

void SoundClient::process() {
  try {
    uint32_t taken = 0;
    while (taken < MAX_READ_PER_CALL && pending()) {
      read_buffer_.resize(kReadBlockSize);
      const int count = read(read_buffer_.data(), kReadBlockSize, 0);
      if (count == 0) {
        // Readable and nothing to read: the service has closed its end. A
        // command written now would be lost, so this is the failure that
        // makes the bridge reconnect.
        processor_->process();
        throw SoundClientError("Sound client connection closed by peer.");
      }
      processor_->addReceiveData(ReceiveData(read_buffer_.data(), read_buffer_.data() + count));
      taken += static_cast<uint32_t>(count);
    }
    if (taken > 0) {
      processor_->process();
    }
  } catch (const SoundClientError&) {
    throw;
  } catch (const SoundClientProcessorError& error) {
    throw SoundClientError(error.what());
  } catch (...) {
    throw SoundClientError("Unknown Exception.");
  }
}

bool SoundClient::pending() {
  switch (waitReadable(client_->descriptor(), 0)) {
    case WaitResult::kReadable:
      return true;
    case WaitResult::kTimedOut:
    case WaitResult::kInterrupted:  // the loop checks for the interrupt
      return false;
    case WaitResult::kFailed:
      break;
  }
  throw SoundClientError("Sound client read failed.");
}

bool SoundClient::getEpdState() const { return processor_->getEpdState(); }

void SoundClient::setPlaySoundState(bool state) {
  // The state the service was last told, for the whole program: it outlives
  // reconnections and the rebuilt application. A new connection is told the
  // state again unless both it and the last one told are "silent", which is
  // what a service assumes when told nothing.
  static bool prev_state = false;
  const bool needed = told_ ? state != told_state_ : state || prev_state;
  if (!needed) {
    return;
  }
  const char* command = state ? "epdoff\n\n" : "epdon\n\n";
  FILE_LOG(logDEBUG) << "send epd state to sound client. :" << command;
  const uint32_t size = static_cast<uint32_t>(std::strlen(command));
  uint32_t sent = 0;
  while (sent < size) {
    sent += static_cast<uint32_t>(write(command + sent, size - sent));
  }
  // Only a written command counts: after a failure the next connection is
  // told again.
  prev_state = state;
  told_ = true;
  told_state_ = state;
}

bool SoundClient::isConnect() const { return is_connect_; }

int SoundClient::write(const void* data, uint32_t size) {
  if (data == nullptr || size == 0) {
    throw SoundClientError("Invalid argument.");
  }
  const int result = client_->send(data, size);
  if (result < 0) {
    throw SoundClientError("Sound client write failed.");
  }
  return result;
}

int SoundClient::read(void* data, uint32_t size, uint32_t timeout) {
  if (data == nullptr || size == 0) {
    throw SoundClientError("Invalid argument.");
  }
  const int result = client_->receive(data, size, timeout);
  if (result < 0) {
    throw SoundClientError("Sound client read failed.");
  }
  return result;
}
