// Packets of the speech service's sound connection, as the bridge receives them: the byte stream
// arrives in pieces of any size, each piece is added and processed, and the built records are
// taken. The first input byte seeds the piece sizes; the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "SoundClientProcessor.h"
#include "RecordType.h"
#include "common.h"
#include "log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FILELog::ReportingLevel() = logERROR;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  uint32_t seed = data[0];
  ++data;
  --size;

  SoundClientProcessor processor;
  std::size_t taken = 0;
  while (taken < size) {
    // Pieces of 1 to 1024 bytes (a read of the bridge takes at most 1 KiB).
    seed = seed * 1103515245u + 12345u;
    const std::size_t piece = std::min<std::size_t>(size - taken, 1 + (seed >> 16) % 1024);
    const char* bytes = reinterpret_cast<const char*>(data + taken);
    processor.addReceiveData(ReceiveData(bytes, bytes + piece));
    taken += piece;
    processor.process();
    ReceiveData record;
    while (processor.getSendData(record)) {
      // Every built record is a whole frame-sync record of a known type.
      if (record.size() != framesync::MMSE_FRAME_SIZE) __builtin_trap();
      if (!record::IsRecordType(framesync::headerOf(record))) __builtin_trap();
    }
  }
  processor.getEpdState();
  return 0;
}
