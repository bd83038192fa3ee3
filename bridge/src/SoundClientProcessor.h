#ifndef BREVAN_SOUNDCLIENTPROCESSOR_H
#define BREVAN_SOUNDCLIENTPROCESSOR_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "BinaryUtil.h"

// A failure inside the packet processor; what() is
// "[SoundClientProcessorError] " and the message.
class SoundClientProcessorError : public std::runtime_error {
 public:
  explicit SoundClientProcessorError(const std::string& message)
      : std::runtime_error("[SoundClientProcessorError] " + message) {}
};

// Cuts the text-framed packets of the speech service's sound connection out
// of the received byte stream, keeps the service's end-point-detection state
// and turns utterance marks and sound data into 324-byte frame-sync records.
//
//   "BEGIN\n\n"                  -> tof, start
//   "DATA <n>\n\n" + n raw bytes -> ceil(n / 320) data records
//   "END\n\n", "CANCEL\n\n"      -> end, eof
//   "EPD_ON\n\n", "EPD_OFF\n\n"  -> end-point detection on / off
//
// Bytes between packets that do not begin a keyword are skipped. A packet
// cut short waits for the rest of its bytes, except a command packet, which
// is taken as soon as its keyword has arrived. A command packet takes its
// keyword and the two line feeds that follow it, nothing more, so a packet
// sent straight behind it is kept.
class SoundClientProcessor {
 public:
  // A DATA packet longer than this, or one without a decimal length, has a
  // broken header: its keyword is skipped, so a bogus header cannot stall
  // the stream or make the receive buffer grow without bound. 1 MiB is over
  // half a minute of 16 kHz 16-bit sound.
  static constexpr uint32_t MAX_PAYLOAD_SIZE = 1u << 20;
  // Nothing in the bridge consumes the built records yet, so only the
  // newest ten seconds of records are kept; older ones are dropped.
  static constexpr std::size_t MAX_QUEUED_RECORDS = 1000;

  SoundClientProcessor();
  virtual ~SoundClientProcessor() = default;

  // Empties both buffers; end-point detection on again.
  bool initialize();
  void addReceiveData(const ReceiveData& data);
  // Takes every complete packet now buffered.
  void process();
  // Moves the oldest built record into data; false when there is none.
  bool getSendData(ReceiveData& data);
  bool getEpdState() const;

 protected:
  ReceiveData recv_data_;
  ReceiveQueue send_que_;
  // Kind of the last block taken: 0 sound data, 1 end, 2 cancel, 3 begin.
  // The records of an end and a cancel are the same; only this tells them
  // apart.
  int data_state_ = 1;
  bool epd_state_ = true;

 private:
  // Takes the packet that begins at or after offset and moves offset past
  // what it consumed; false when no further packet can be taken yet.
  bool processData(std::size_t& offset);
  // The code of the first keyword at or after offset and its position; -1
  // when none has arrived.
  int getNextHeader(std::size_t offset, std::size_t& position) const;
  bool processDataBlock(std::size_t position, std::size_t& offset);
  // Takes a command packet at once: its keyword and the two line feeds.
  void processCmdBlock(std::size_t position, const char* keyword, std::size_t& offset);

  void addTOFFrame();
  void addStartFrame();
  void addDataFrame(const char* payload, std::size_t size);
  void addEndFrame();
  void addEOFFrame();
  void addFrame(int type, const char* payload, std::size_t size);
};

using SoundClientProcessorPtr = std::shared_ptr<SoundClientProcessor>;

#endif  // BREVAN_SOUNDCLIENTPROCESSOR_H
