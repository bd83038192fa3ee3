#include "Application.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <iostream>

#include "WaitReadable.h"
#include "common.h"
#include "log.h"

namespace {

volatile std::sig_atomic_t stop_requested = 0;

constexpr uint32_t kReadTimeoutMs = 100;
// A data connection that has sent nothing for this long gives way to a peer
// waiting behind it, so that a client that connects and stays silent cannot
// keep the speech service out.
constexpr uint32_t kSilentConnectionLimitMs = 5000;
constexpr int kRetryPauseMs = 5000;
constexpr int kPauseStepMs = 100;

// The pause between connection attempts, in short steps so that an
// interrupt ends it at once and `check` runs between them.
template <typename Check>
void pauseBeforeRetry(Check check) {
  for (int waited = 0; waited < kRetryPauseMs && !Application::stopRequested();
       waited += kPauseStepMs) {
    check();
    const timespec step{0, kPauseStepMs * 1000000L};
    nanosleep(&step, nullptr);
  }
}

// Reverses, where it lies, the type word and every 16-bit sample of a
// record of `size` bytes: the service takes them most significant byte
// first. In place, without a copy or an allocation of its own.
void toServiceOrder(char* bytes, std::size_t size) {
  std::reverse(bytes, bytes + framesync::HEADER_SIZE);
  for (std::size_t at = framesync::HEADER_SIZE; at + sizeof(uint16_t) <= size;
       at += sizeof(uint16_t)) {
    uint16_t sample;
    std::memcpy(&sample, bytes + at, sizeof sample);
    sample = static_cast<uint16_t>(sample << 8 | sample >> 8);
    std::memcpy(bytes + at, &sample, sizeof sample);
  }
}

}  // namespace

Application::~Application() {
  try {
    finalize();
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
  }
}

bool Application::initialize(const std::string& app_dir, const std::string& mmse_setting,
                             const std::string& vad_setting, const std::string& server_ip,
                             uint16_t recv_port, uint16_t send_port,
                             ROSConnectorPtr ros_connector) {
  recv_port_ = recv_port;
  send_port_ = send_port;
  server_ip_ = server_ip;
  // Kept for starting new engines when a new data connection replaces one
  // that had fed them.
  app_dir_ = app_dir;
  mmse_setting_ = mmse_setting;
  vad_setting_ = vad_setting;
  app_controller_ = std::make_shared<AppController>(app_dir, mmse_setting, vad_setting);
  voice_server_ = std::make_shared<VoiceServer>();
  voice_server_->initialize();
  sound_client_ = std::make_shared<SoundClient>();
  sound_client_->initialize();
  ros_connector_ = std::move(ros_connector);
  if (!ros_connector_) {
    ros_connector_ = std::make_shared<ROSConnector>();
    ros_connector_->initialize();
  }
  records_.clear();
  return true;
}

bool Application::finalize() {
  if (app_controller_) {
    app_controller_->finalize();
  }
  if (voice_server_) {
    voice_server_->disconnect();
  }
  return true;
}

void Application::requestStop() { stop_requested = 1; }

bool Application::stopRequested() { return stop_requested != 0; }

bool Application::run() {
  try {
    app_controller_->launch();
  } catch (const AppControllerError& e) {
    try {
      app_controller_->finalize();
    } catch (const std::exception& stop_error) {
      std::cerr << stop_error.what() << std::endl;
    }
    std::cerr << "[FATAL] " << e.what() << std::endl;
    throw;
  }

  while (!stopRequested()) {
    // A failure caused by the interrupt cutting a wait short is no failure:
    // the caller stops everything.
    try {
      if (!connect()) {
        return false;
      }
      stream();
    } catch (const VoiceServerError& e) {
      if (stopRequested()) {
        return false;
      }
      std::cerr << e.what() << std::endl;
      dropConnections();
      return true;
    } catch (const SoundClientError& e) {
      if (stopRequested()) {
        return false;
      }
      std::cerr << e.what() << std::endl;
      dropConnections();
      return true;
    } catch (const AppControllerError& e) {
      if (stopRequested()) {
        return false;
      }
      std::cerr << e.what() << std::endl;
      throw;
    } catch (const ROSConnectorError& e) {
      if (stopRequested()) {
        return false;
      }
      std::cerr << e.what() << std::endl;
      throw;
    } catch (...) {
      if (stopRequested()) {
        return false;
      }
      std::cerr << "[FATAL] Unknown Exception" << std::endl;
      throw;
    }
  }
  return false;
}

bool Application::connect() {
  while (!(voice_server_->isConnect() && sound_client_->isConnect())) {
    if (stopRequested()) {
      return false;
    }
    checkWhileWaiting();
    std::cerr << "Connecting to Server ... " << std::flush;
    try {
      sound_client_->connect(server_ip_, recv_port_);
      voice_server_->connect(send_port_);
      std::cerr << "[Connected]" << std::endl;
      records_.clear();
    } catch (const std::runtime_error&) {
      voice_server_->disconnect();
      sound_client_->disconnect();
      pauseBeforeRetry([this] { checkWhileWaiting(); });
    }
  }
  return !stopRequested();
}

void Application::checkWhileWaiting() {
  // A ROS node that has closed standard input and an engine that has ended
  // end the bridge now, not once a service connects.
  if (!stopRequested()) {
    app_controller_->checkEngines();
    ros_connector_->process();
  }
}

void Application::stream() {
  const Readable readable = receiveRecords();
  app_controller_->process(readable.suppressed, readable.activity);
  if (readable.sound) {
    sound_client_->process();
  }
  sendSuppressed();
  ReceiveData frame;
  if (sound_client_->getEpdState() && !ros_connector_->getPlaySoundState()) {
    while (app_controller_->getServerData(frame)) {
      ros_connector_->addSendData(frame);
    }
  } else {
    app_controller_->clearProcessData();
  }
  ros_connector_->process(readable.ros);
  sound_client_->setPlaySoundState(ros_connector_->getPlaySoundState());
}

Application::Readable Application::receiveRecords() {
  // The pass's one bounded wait, on the data connection, both engines'
  // output, the sound connection and the ROS node's standard input: a record
  // an engine writes meanwhile is taken by this pass and its suppressed
  // record goes back at once, not only when the next input record arrives,
  // and a packet of the service or a word of the node is acted on as soon as
  // it arrives. The engines' pipes, the sound connection and standard input
  // are read only when the wait found something there: at real time most
  // passes wake for one of them, and a read of each of the others would
  // only find nothing (a system call each, per record).
  // While the engines have enough input waiting, the data connection is left
  // unread: the service then waits, and no queue of the bridge grows.
  // A peer waiting behind the data connection is looked at only once that
  // connection has been silent long enough (and not merely left unread);
  // until then it waits in the listen queue.
  const std::array<int, 2> engines = app_controller_->outputDescriptors();
  const bool take_input = app_controller_->canTakeInput();
  const int data_fd = take_input ? voice_server_->descriptor() : -1;
  const int waiting_peer = take_input && voice_server_->silentFor(kSilentConnectionLimitMs)
                               ? voice_server_->listenDescriptor()
                               : -1;
  const int fds[] = {data_fd,     engines[0],  engines[1], sound_client_->descriptor(),
                     waiting_peer, STDIN_FILENO};
  bool readable[] = {false, false, false, false, false, false};
  switch (waitAnyReadable(fds, 6, kReadTimeoutMs, readable)) {
    case WaitResult::kReadable:
      break;
    case WaitResult::kTimedOut:
    case WaitResult::kInterrupted:  // the loop checks for the interrupt
      return Readable{};
    case WaitResult::kFailed:
      throw VoiceServerError("Data connector read failed.");
  }
  const Readable found{readable[1], readable[2], readable[3], readable[5]};
  if (!readable[0]) {
    if (readable[4]) {
      replaceSilentConnection();
    }
    return found;
  }
  const int count = voice_server_->read(records_.space(), static_cast<uint32_t>(records_.room()), 0);
  if (count > 0) {
    records_.add(static_cast<std::size_t>(count));
    while (const char* record = records_.next()) {
      app_controller_->addReceiveData(ReceiveData(record, record + records_.recordSize()));
    }
    return found;
  }
  // The socket was readable and the read got nothing: the service has closed
  // its end. Noticing it here, and not only when a write back fails, also
  // covers a service that closes while nothing is left to send it. No
  // record is made up.
  if (!stopRequested()) {
    throw VoiceServerError("Data connector closed by peer.");
  }
  return found;
}

void Application::replaceSilentConnection() {
  const bool fed = voice_server_->hasReceived();
  if (!voice_server_->replace()) {
    return;  // the peer gave up before it was taken
  }
  FILE_LOG(logWARNING) << "Data connection silent for " << kSilentConnectionLimitMs / 1000
                       << " s: a waiting connection replaces it.";
  records_.clear();
  if (fed) {
    // Records of the old connection may still be in the delay line and the
    // engines; none of them may go to the new peer, so the stream starts
    // over as after a lost connection.
    app_controller_->finalize();
    app_controller_ = std::make_shared<AppController>(app_dir_, mmse_setting_, vad_setting_);
    app_controller_->launch();
  }
}

void Application::sendSuppressed() {
  outgoing_.clear();
  ReceiveData frame;
  while (app_controller_->getMMSEData(frame)) {
    const std::size_t at = outgoing_.size();
    outgoing_.insert(outgoing_.end(), frame.begin(), frame.end());
    toServiceOrder(outgoing_.data() + at, frame.size());
  }
  // All that is ready goes in one write. The socket may take it in pieces;
  // the rest must follow, or every later record would be shifted for the
  // service.
  uint32_t sent = 0;
  while (sent < outgoing_.size() && !stopRequested()) {
    sent += static_cast<uint32_t>(voice_server_->write(
        outgoing_.data() + sent, static_cast<uint32_t>(outgoing_.size()) - sent));
  }
}

void Application::dropConnections() {
  voice_server_->disconnect();
  sound_client_->disconnect();
  app_controller_->clearData();
}
