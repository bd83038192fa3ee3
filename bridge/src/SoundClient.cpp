#include "SoundClient.h"

#include <cstring>

#include "log.h"

namespace {

constexpr uint32_t kReadBlockSize = 1024;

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
    char buffer[kReadBlockSize] = {};
    const int count = read(buffer, kReadBlockSize, 0);
    if (count <= 0) {
      return;
    }
    processor_->addReceiveData(ReceiveData(buffer, buffer + count));
    processor_->process();
  } catch (const SoundClientError&) {
    throw;
  } catch (const SoundClientProcessorError& error) {
    throw SoundClientError(error.what());
  } catch (...) {
    throw SoundClientError("Unknown Exception.");
  }
}

bool SoundClient::getEpdState() const { return processor_->getEpdState(); }

void SoundClient::setPlaySoundState(bool state) {
  // One state for the whole program: it outlives reconnections and the
  // rebuilt application, so a command is sent only on a real change.
  static bool prev_state = false;
  const char* command = state ? "epdoff\n\n" : "epdon\n\n";
  if (state == prev_state) {
    return;
  }
  prev_state = state;
  FILE_LOG(logDEBUG) << "send epd state to sound client. :" << command;
  write(command, static_cast<uint32_t>(std::strlen(command)));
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
