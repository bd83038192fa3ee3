#ifndef BREVAN_ROS_CONNECTOR_H
#define BREVAN_ROS_CONNECTOR_H

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "BinaryUtil.h"

class ROSConnectorError : public std::runtime_error {
 public:
  explicit ROSConnectorError(const std::string& message)
      : std::runtime_error("[ROSConnectorError] " + message) {}
};

// The ROS node closed the bridge's standard input: the normal way for it to
// stop the bridge, told apart from the link's failures by its type only.
class ROSConnectorEndOfInput : public ROSConnectorError {
 public:
  using ROSConnectorError::ROSConnectorError;
};

// The bridge's side of the link with the ROS node: queued data blocks go to
// standard output unchanged, play-sound words come from standard input.
class ROSConnector {
 public:
  virtual ~ROSConnector() = default;

  bool initialize();
  void addSendData(const ReceiveData& data);
  // Writes every queued block, in one write, then reads and interprets what
  // is pending on standard input without waiting; with `input_ready` false
  // (a wait of the caller found nothing there) standard input is not looked
  // at. Throws ROSConnectorError.
  void process(bool input_ready = true);
  bool getPlaySoundState() const { return play_sound_state_; }

 protected:
  void writeData();
  void readData();
  // Interprets every word that white space has ended; a word still arriving
  // is kept for the next call.
  void processData();
  int write(const char* data, uint32_t size);
  // Byte count, 0 at the end of input, or -1 when nothing arrived in time.
  int read(char* data, uint32_t size, uint32_t timeout);

 private:
  void interpretWord(const std::string& word);

  ReceiveQueue send_que_;
  // The queued blocks one after the other, for one write.
  ReceiveData outgoing_;
  // Bytes read and not yet interpreted: at most the start of one word.
  ReceiveData recv_data_;
  bool play_sound_state_ = false;
};

typedef std::shared_ptr<ROSConnector> ROSConnectorPtr;

#endif  // BREVAN_ROS_CONNECTOR_H
