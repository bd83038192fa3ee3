#include "ROSConnector.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "WaitReadable.h"
#include "WriteWithoutSigpipe.h"
#include "log.h"

namespace {

const uint32_t kReadBlockSize = 256;
// A word not yet ended by white space is held for the next read up to this
// size; the known words are far shorter, so a longer one is taken as it is.
const std::size_t kMaxHeldWordSize = 256;

bool isWordSeparator(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool isKnownWord(const std::string& word) {
  return word == "play_sound_on" || word == "play_sound_off";
}

}  // namespace

bool ROSConnector::initialize() {
  play_sound_state_ = false;
  send_que_.clear();
  recv_data_.clear();
  return true;
}

void ROSConnector::addSendData(const ReceiveData& data) { send_que_.push_back(data); }

void ROSConnector::process(bool input_ready) {
  try {
    writeData();
    if (input_ready) {
      readData();
      processData();
    }
  } catch (const ROSConnectorError&) {
    throw;
  } catch (...) {
    throw ROSConnectorError("Unknown Exception.");
  }
}

void ROSConnector::writeData() {
  if (send_que_.empty()) {
    return;
  }
  outgoing_.clear();
  for (const ReceiveData& block : send_que_) {
    outgoing_.insert(outgoing_.end(), block.begin(), block.end());
  }
  // After a failed write the blocks stay queued for a reader that comes back.
  write(outgoing_.data(), static_cast<uint32_t>(outgoing_.size()));
  send_que_.clear();
}

void ROSConnector::readData() {
  char buffer[kReadBlockSize] = {};
  const int count = read(buffer, sizeof(buffer), 0);
  if (count == 0) {
    throw ROSConnectorEndOfInput("ROS connector read failed.");
  }
  if (count > 0) {
    recv_data_.insert(recv_data_.end(), buffer, buffer + count);
  }
}

void ROSConnector::processData() {
  // The node's writes and the 256-byte reads may cut a word anywhere, so a
  // word at the end that no white space closes yet waits for the rest,
  // unless it is already a known word: a node that ends its last word
  // without a line feed is still heard.
  std::size_t end = recv_data_.size();
  std::size_t held = end;
  while (held > 0 && !isWordSeparator(recv_data_[held - 1])) {
    --held;
  }
  if (held < end) {
    const std::string last(recv_data_.begin() + static_cast<std::ptrdiff_t>(held),
                           recv_data_.end());
    if (!isKnownWord(last) && last.size() < kMaxHeldWordSize) {
      end = held;
    }
  }
  std::istringstream words(
      std::string(recv_data_.begin(), recv_data_.begin() + static_cast<std::ptrdiff_t>(end)));
  std::string word;
  while (words >> word) {
    interpretWord(word);
  }
  recv_data_.erase(recv_data_.begin(), recv_data_.begin() + static_cast<std::ptrdiff_t>(end));
}

void ROSConnector::interpretWord(const std::string& word) {
  FILE_LOG(logDEBUG) << "ros connector receive :" << word;
  if (word == "play_sound_on") {
    play_sound_state_ = true;
    FILE_LOG(logINFO) << "play sound state from ros node is on.";
  } else if (word == "play_sound_off") {
    play_sound_state_ = false;
    FILE_LOG(logINFO) << "play sound state from ros node is off.";
  }
}

int ROSConnector::write(const char* data, uint32_t size) {
  // Several records at once may be more than a pipe takes in one piece: the
  // rest follows, or every later record would be shifted for the node.
  for (uint32_t done = 0; done < size;) {
    const ssize_t put = writeWithoutSigpipe(STDOUT_FILENO, data + done, size - done);
    if (put == -1) {
      throw ROSConnectorError(std::string("Stdout write failed. error : ") + strerror(errno));
    }
    done += static_cast<uint32_t>(put);
  }
  fflush(stdout);
  return 0;
}

int ROSConnector::read(char* data, uint32_t size, uint32_t timeout) {
  switch (waitReadable(STDIN_FILENO, timeout)) {
    case WaitResult::kTimedOut:
      return -1;
    case WaitResult::kInterrupted:
    case WaitResult::kFailed:
      throw ROSConnectorError(std::string("Stdout select failed. error : ") + strerror(errno));
    case WaitResult::kReadable:
      break;
  }
  const ssize_t count = ::read(STDIN_FILENO, data, size);
  if (count == -1) {
    throw ROSConnectorError(std::string("Stdin read failed. error : ") + strerror(errno));
  }
  return static_cast<int>(count);
}
