// Frame-sync records into the engine's chains, in process, as the engine's run loop feeds them:
// the first input byte picks the chain, the rest is the record stream (header word in host
// order, then the payload), cut into whole records; a short last record is dropped as the
// engine's input channel drops it.
//   0: QIROmmse                    16-bit samples in and out (the shipped suppressor)
//   1: QIROmfcc, QIROcms, QIROvad  16-bit samples in, features and utterance marks out (the
//                                  shipped voice-activity engine)
//   2: QIROcms, QIROvad            float features in, marks and features out
// Loading the shipped models takes 50 to 90 ms, so each chain is set up once and serves every
// input, as one engine serves stream after stream; an eof record after each input ends its
// stream. A finding may therefore depend on the inputs before it: libFuzzer's crash file
// replays alone in most cases, else run the inputs of the log's last "NEW" lines before it.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ModuleTable.h"
#include "QIROSpeechRecognition.h"
#include "RecordLayout.h"
#include "RecordType.h"

namespace {

struct Chain {
  std::vector<std::string> modules;
  const char* options;
};

const Chain kChains[] = {
    {{"QIROmmse"}, "data/settings/mmse_modules.conf"},
    {{"QIROmfcc", "QIROcms", "QIROvad"}, "data/settings/vad_modules.conf"},
    {{"QIROcms", "QIROvad"}, "data/settings/vad_modules.conf"},
};

// The routing table of a chain, numbered as the settings file's names are.
std::vector<unsigned char> Routing(const Chain& chain) {
  std::vector<unsigned char> routing;
  for (const std::string& name : chain.modules) {
    routing.push_back(FindModule(DefaultModuleTable(), name)->number);
  }
  return routing;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The shipped option files name their models relative to the repository's top.
  if (chdir(KAVREL_SOURCE_DIR) != 0) {
    std::perror(KAVREL_SOURCE_DIR);
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const Chain& chain = kChains[data[0] % (sizeof kChains / sizeof kChains[0])];
  ++data;
  --size;

  static std::unique_ptr<QIROSpeechRecognition> hosts[sizeof kChains / sizeof kChains[0]];
  std::unique_ptr<QIROSpeechRecognition>& slot = hosts[&chain - kChains];
  if (!slot) {
    slot = std::make_unique<QIROSpeechRecognition>();
    if (slot->Initialize(Routing(chain), record::kFrameSync, record::kFrameSync, chain.options, "",
                         "", false, false, {}) != 0) {
      std::fputs("The shipped chain did not initialise.\n", stderr);
      std::abort();
    }
  }
  QIROSpeechRecognition& host = *slot;
  int inputSize = 0, inputCount = 0, outputSize = 0, outputCount = 0;
  host.GetInputSize(inputSize, inputCount);
  host.GetOutputSize(outputSize, outputCount);
  const int inputRecord = record::RecordSize(record::kFrameSync, inputSize, inputCount);
  const int outputRecord = record::RecordSize(record::kFrameSync, outputSize, outputCount);
  if (inputRecord <= 0 || outputRecord <= 0) std::abort();

  // Records are copied out of the input, so a read past a record's end is caught.
  std::vector<char> record(static_cast<std::size_t>(inputRecord));
  std::vector<char> output(static_cast<std::size_t>(outputRecord));
  std::string text;
  bool running = true;
  for (std::size_t offset = 0; running && offset + record.size() <= size;
       offset += record.size()) {
    record.assign(data + offset, data + offset + record.size());
    running = host.SetInputData(inputRecord, record.data()) == 0;
    while (host.GetOutputData(outputRecord, output.data(), text) == 0) {
    }
  }
  if (!running) {
    // The engine ends on a failed record: the next input gets a new one.
    slot.reset();
    return 0;
  }
  // The end of this input's stream, whatever it left open.
  std::fill(record.begin(), record.end(), 0);
  const int32_t eof = record::kRecordEof;
  std::memcpy(record.data(), &eof, sizeof eof);
  host.SetInputData(inputRecord, record.data());
  while (host.GetOutputData(outputRecord, output.data(), text) == 0) {
  }
  return 0;
}
