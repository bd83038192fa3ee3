// The bridge's record path without processes: records of the speech service go into the delay
// line and the engine pair; the two engines' output arrives in pieces of any size and is put
// back together into whole records, lined up with the input, and handed to the service and the
// ROS node (with the noise-model renewal every 500 records handed on). The engines are fakes
// whose output the input writes. The input is a list of operations:
//   0 h0 h1 h2 h3 f      the service sends a record: header word (least significant byte
//                        first), every payload byte f
//   1 h0 h1 h2 h3 f c    the suppressor writes a record like that, in two pieces cut at c
//   2 h0 h1 h2 h3 f c    the voice-activity engine writes a 104-byte record likewise
//   3 n b...             the suppressor writes n raw bytes (records out of step)
//   4 n b...             the voice-activity engine writes n raw bytes
//   5 n                  n + 1 data records through the whole path, as a working pair would
//   6 otherwise          one exchange with the engines, then both outputs taken
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "AppController.h"
#include "FakeAppConnector.h"
#include "RecordType.h"
#include "common.h"
#include "log.h"

namespace {

class Input {
 public:
  Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  int32_t word() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(byte()) << (8 * i);
    return static_cast<int32_t>(value);
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// The output of a fake engine in two pieces cut at `cut` (modulo the record's size).
void Emit(FakeAppConnector& engine, const ByteArray& record, uint8_t cut) {
  const std::size_t at = cut % record.size();
  if (at > 0) engine.output.emplace_back(record.begin(), record.begin() + at);
  engine.output.emplace_back(record.begin() + at, record.end());
}

// One exchange and everything it hands on; false once the bridge gives up on the pair.
bool Exchange(AppController& controller) {
  try {
    controller.process();
    ReceiveData record;
    while (controller.getMMSEData(record)) {
      if (record.size() != framesync::MMSE_FRAME_SIZE) __builtin_trap();
    }
    while (controller.getServerData(record)) {
      if (record.size() != framesync::MMSE_FRAME_SIZE) __builtin_trap();
    }
  } catch (const AppControllerError&) {
    return false;  // the bridge ends on this, after its message
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FILELog::ReportingLevel() = logERROR;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FakeEngines engines;
  AppController controller("./Kavrel", "mmse.ini", "vad.ini", engines.factory());
  controller.launch();

  Input input(data, size);
  bool running = true;
  while (running && !input.empty()) {
    // A renewal launches a new pair; output always comes from the newest.
    const std::size_t launch = engines.launches() - 1;
    const uint8_t op = input.byte();
    switch (op % 7) {
      case 0: {
        const int32_t header = input.word();
        controller.addReceiveData(makeRecord(header, framesync::MMSE_FRAME_SIZE, input.byte()));
        break;
      }
      case 1:
      case 2: {
        const int32_t header = input.word();
        const char fill = static_cast<char>(input.byte());
        const bool mmse = op % 7 == 1;
        Emit(mmse ? engines.mmse(launch) : engines.vad(launch),
             makeRecord(header, mmse ? framesync::MMSE_FRAME_SIZE : framesync::VAD_FRAME_SIZE,
                        fill),
             input.byte());
        break;
      }
      case 3:
      case 4: {
        ByteArray bytes(input.byte());
        for (char& b : bytes) b = static_cast<char>(input.byte());
        (op % 7 == 3 ? engines.mmse(launch) : engines.vad(launch)).output.push_back(bytes);
        break;
      }
      case 5: {
        const int count = input.byte() + 1;
        for (int i = 0; i < count && running; ++i) {
          const std::size_t current = engines.launches() - 1;
          const char fill = static_cast<char>(i);
          controller.addReceiveData(
              makeRecord(record::kRecordData, framesync::MMSE_FRAME_SIZE, fill));
          engines.mmse(current).output.push_back(
              makeRecord(record::kRecordData, framesync::MMSE_FRAME_SIZE, fill));
          engines.vad(current).output.push_back(
              makeRecord(record::kRecordData, framesync::VAD_FRAME_SIZE, fill));
          running = Exchange(controller);
        }
        break;
      }
      default:
        running = Exchange(controller);
        break;
    }
  }
  if (running) Exchange(controller);
  return 0;
}
