/*
 * Runs a chain of speech front-end modules as an event-driven pipeline. Initialize builds the
 * modules from a routing table, maps event addresses to them, and takes the input layout from the
 * first listed module and the output layout from the last. After that, each input record or
 * control call becomes an event in a shared store, and Execute hands events to modules until it
 * fetches an address without a route. Events sent to the output address, or to a stage that is
 * absent, land in an output queue that GetOutputData empties one entry per call. Initialize must
 * succeed before input, Start, End or Cancel is accepted.
 */
#include "QIROSpeechRecognition.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "QIROoptions.h"
#include "RecordLayout.h"
#include "RecordType.h"

namespace {

using record::ElementSize;
using record::kFrameSync;
using record::kFrameSyncHeaderSize;
using record::kNoHeader;

struct CodePair {
  int frameSync;
  int epv;
};

// Searched in both directions, so each code and each event may appear in one row only. EPV_CANCEL
// has no row: a frame-sync input record cannot carry it, and it reaches the pipeline through
// Cancel().
constexpr CodePair kCodes[] = {
    {record::kRecordData, EPV_DATA}, {record::kRecordStart, EPV_START},
    {record::kRecordEnd, EPV_END},   {record::kRecordTof, EPV_TOF},
    {record::kRecordEof, EPV_EOF},
};

}  // namespace

// modules_ runs parallel to table_: slot i holds the module for table entry i, or null when the
// routing table does not name it. Both must keep the same size and order.
QIROSpeechRecognition::QIROSpeechRecognition(const ModuleTable& table)
    : table_(table), modules_(table.size()) {}

QIROSpeechRecognition::~QIROSpeechRecognition() {
  // Modules go first: they hold pointers to the event store and the options.
  ReleaseModules();
  if (events_) events_->Terminate();
}

// Empties the slots but keeps their number, so the index match with table_ survives and Initialize
// can fill them again. The raw pointers in routes_ dangle afterwards until MakeRoutes runs.
void QIROSpeechRecognition::ReleaseModules() {
  for (std::unique_ptr<HostedModule>& module : modules_) {
    if (!module) continue;
    module->Terminate(0);
    module.reset();
  }
}

int QIROSpeechRecognition::FrameSyncToEPV(int code) {
  for (const CodePair& pair : kCodes) {
    if (pair.frameSync == code) return pair.epv;
  }
  return -1;
}

int QIROSpeechRecognition::EPVToFrameSync(int event) {
  for (const CodePair& pair : kCodes) {
    if (pair.epv == event) return pair.frameSync;
  }
  return -1;
}

// Fills the slots of the modules that the routing table names. On failure the modules created so
// far stay in place; the next Initialize or the destructor releases them.
int QIROSpeechRecognition::CreateModules(const std::vector<unsigned char>& routingTable) {
  for (unsigned char number : routingTable) {
    const ModuleTableEntry* entry = FindModule(table_, number);
    if (entry == nullptr) continue;  // the decoder: not part of this engine
    if (entry->create == nullptr) {
      std::fprintf(stderr, "The module %s is not available in this build of the engine.\n",
                   entry->name);
      return -9;
    }
    // A module named twice is created twice; the later one is used.
    std::unique_ptr<HostedModule>& module = modules_[entry - table_.data()];
    module = entry->create(events_.get(), options_.get(), OutputAddress(table_, *entry));
    if (!module) return -9;
  }
  return 0;
}

// Gives every address in the table a route, including those of absent modules, whose route keeps a
// null module. Execute relies on that difference: a null module means pass through, while no route
// at all ends its loop.
void QIROSpeechRecognition::MakeRoutes() {
  routes_.clear();
  for (std::size_t i = 0; i < table_.size(); ++i) {
    for (const int address : {table_[i].setupAddress, table_[i].dataAddress}) {
      auto route = std::find_if(routes_.begin(), routes_.end(),
                                [address](const Route& r) { return r.address == address; });
      if (route == routes_.end()) route = routes_.insert(routes_.end(), {address, nullptr});
      // Of the present modules that share an address, the later one in the table receives it.
      if (modules_[i]) route->module = modules_[i].get();
    }
  }
}

const QIROSpeechRecognition::Route* QIROSpeechRecognition::FindRoute(int address) const {
  for (const Route& route : routes_) {
    if (route.address == address) return &route;
  }
  return nullptr;
}

int QIROSpeechRecognition::InitializeModules(const std::string& analysisConfigPath) {
  std::string program = "dummy";
  std::string config = "-config=" + analysisConfigPath;
  // Modules parse their options like a main() would: argv[0] is a placeholder program name, and
  // the count of 2 leaves out the closing null.
  char* argv[] = {program.data(), config.data(), nullptr};
  int failed = 0;
  // Every module reads its options, even after another one failed, so all
  // option problems are reported in one run.
  for (std::unique_ptr<HostedModule>& module : modules_) {
    if (module) failed |= module->Initialize(2, argv);
  }
  return failed == 0 ? 0 : -9;
}

int QIROSpeechRecognition::Initialize(const std::vector<unsigned char>& routingTable,
                                      unsigned char inputFormat, unsigned char outputFormat,
                                      const std::string& analysisConfigPath,
                                      const std::string& /*decoderConfigPath*/,
                                      const std::string& /*filterConfigPath*/, bool timeStamp,
                                      bool /*useMemory*/,
                                      const std::vector<int>& /*featureOrder*/) {
  // The flag is set only at the very end, so a failed attempt may be repeated, but a second call
  // after success is refused.
  if (initialized_) return -5;
  try {
    inputFormat_ = inputFormat;
    outputFormat_ = outputFormat;
    ReleaseModules();  // left by an earlier attempt that failed
    events_ = std::make_unique<QIROevent2>();
    options_ = std::make_unique<QIROoptions>();

    if (int rc = CreateModules(routingTable); rc != 0) return rc;
    MakeRoutes();
    events_->Initialize();
    if (int rc = InitializeModules(analysisConfigPath); rc != 0) return rc;

    // front() and back() below are undefined on an empty vector.
    if (routingTable.empty()) return -4;
    int unusedType = 0;
    int unusedDim = 0;
    int unusedAddress = 0;
    if (GetDataParam(routingTable.front(), &inputAddress_, &inputType_, &inputDim_, &unusedType,
                     &unusedDim) != 0 ||
        GetDataParam(routingTable.back(), &unusedAddress, &unusedType, &unusedDim, &outputType_,
                     &outputDim_) != 0) {
      return -4;
    }

    const int inputSize = ElementSize(inputType_);
    if (inputSize == 0 || inputDim_ < 0) return -9;
    inputFrame_.assign(static_cast<std::size_t>(inputDim_) * inputSize, 0);
    // The record points into inputFrame_, so that buffer must not be resized after this. With a
    // dimension of 13 and 4-byte elements it holds 52 bytes.
    inputRecord_ = {inputDim_, inputFrame_.data()};
    output_.Reset(static_cast<std::size_t>(outputDim_ > 0 ? outputDim_ : 0) *
                  ElementSize(outputType_));

    // These events are only queued here; they are dispatched by the loop of the first Execute
    // call.
    for (std::size_t i = 0; i < table_.size(); ++i) {
      if (modules_[i]) events_->PutEvent(table_[i].setupAddress, EPV_INIT, nullptr);
    }
    initialized_ = true;
    timeStampOn_ = timeStamp;
    return 0;
  } catch (const std::bad_alloc&) {
    return -9;
  } catch (const std::exception& e) {
    // A module that throws during set-up says why only in the exception.
    std::fprintf(stderr, "%s\n", e.what());
    return -4;
  } catch (...) {
    return -4;
  }
}

int QIROSpeechRecognition::GetDataParam(unsigned char module, int* address, int* inType, int* inDim,
                                        int* outType, int* outDim) {
  const ModuleTableEntry* entry = FindModule(table_, module);
  if (entry == nullptr || !modules_[entry - table_.data()]) return -1;
  *address = entry->dataAddress;
  modules_[entry - table_.data()]->GetDataParam(inType, inDim, outType, outDim);
  return 0;
}

int QIROSpeechRecognition::GetInputSize(int& size, int& count) const {
  size = ElementSize(inputType_);
  count = inputDim_;
  return 0;
}

int QIROSpeechRecognition::GetOutputSize(int& size, int& count) const {
  size = ElementSize(outputType_);
  count = outputDim_;
  return 0;
}

// Accepts one record, with a leading type code if the input format is frame-sync. An unknown code
// leaves type at -1, which PushEventData ignores, so the record is skipped and is not an error in
// itself.
int QIROSpeechRecognition::SetInputData(int len, char* record) {
  if (!initialized_ || len < 0) return -4;
  int type = EPV_DATA;
  unsigned char* data = reinterpret_cast<unsigned char*>(record);
  int headerSize = 0;
  if (inputFormat_ == kFrameSync) {
    if (len < kFrameSyncHeaderSize) return -4;
    int32_t code = 0;
    // Copied bytewise because the caller's buffer need not be aligned for an int32_t.
    std::memcpy(&code, record, sizeof code);
    type = FrameSyncToEPV(code);
    if (type == -1 && !unknownTypeReported_) {
      unknownTypeReported_ = true;
      std::fprintf(stderr, "Input records of an unknown type are skipped (the first: type %d).\n",
                   static_cast<int>(code));
    }
    data += kFrameSyncHeaderSize;
    headerSize = kFrameSyncHeaderSize;
  }
  // The checks above keep len - headerSize from going negative, so the cast cannot wrap. Longer
  // records pass, and their surplus bytes are ignored.
  if (type == EPV_DATA && static_cast<std::size_t>(len - headerSize) < inputFrame_.size()) {
    return -4;
  }
  return Execute(type, data) == -1 ? -4 : 0;
}

// Copies into the one shared frame, so the returned event is valid only until the next data record
// arrives.
QIRO_Event* QIROSpeechRecognition::ConvertEventData(int /*type*/, unsigned char* data) {
  std::memcpy(inputFrame_.data(), data, inputFrame_.size());
  return &inputRecord_;
}

void QIROSpeechRecognition::PushEventData(int type, unsigned char* data) {
  switch (type) {
    case EPV_DATA:
      if (timeStampOn_) timeStamp_.SetInputTime();
      events_->PutEvent(inputAddress_, EPV_DATA, ConvertEventData(inputType_, data));
      break;
    case EPV_START:
    case EPV_END:
    case EPV_CANCEL:
    case EPV_EOF:
    case EPV_TOF:
      events_->PutEvent(inputAddress_, type, nullptr);
      break;
    default:
      break;
  }
}

// Queues one event, then drains the store. Modules may add events while they run, and the same
// loop picks those up, so the results of a record are in output_ before the call returns.
int QIROSpeechRecognition::Execute(int type, unsigned char* data) {
  try {
    PushEventData(type, data);
    for (;;) {
      QIRO_Event* event = nullptr;
      const int address = events_->GetEvent(&event);
      if (address == QIRO_ADDR_OUTPUT) {
        PushOutputData(event, std::string());
        continue;
      }
      const Route* route = FindRoute(address);
      if (route == nullptr) {  // store empty, the status address, or an unknown one
        // An event lost to a full store leaves the stream incomplete: a failure, not a
        // quietly shorter output.
        return events_->Overflowed() ? -1 : 0;
      }
      // An absent stage passes its input straight to the output.
      if (route->module != nullptr) {
        route->module->Execute(address, event);
      } else {
        PushOutputData(event, std::string());
      }
    }
  } catch (...) {
    // Exceptions from modules stop here and become the -1 that callers turn into -4.
    return -1;
  }
}

void QIROSpeechRecognition::PushOutputData(QIRO_Event* event, const std::string& /*text*/) {
  // Done before the format check, so control events that are not queued still reach the time
  // stamp.
  if (timeStampOn_) timeStamp_.SetOutputTime(event->value);
  if (outputFormat_ == kNoHeader && event->value != EPV_DATA) return;
  // A data event wraps a second event, whose value is the element count and whose data is the
  // frame. A count of 12 with 4-byte elements pushes 48 bytes.
  const QIRO_Event* record = static_cast<const QIRO_Event*>(event->data);
  if (event->value == EPV_DATA && record != nullptr && record->data != nullptr) {
    const std::size_t count = record->value > 0 ? static_cast<std::size_t>(record->value) : 0;
    output_.Push(EPV_DATA, record->data, count * ElementSize(outputType_));
  } else {
    output_.Push(event->value, nullptr, 0);
  }
}

// Returns 1 and leaves out untouched when nothing is queued; otherwise it consumes one entry. The
// buffer is zeroed first, so a 12-byte frame read without header into 16 bytes ends in 4 zero
// bytes, while a frame that is too long is cut off.
int QIROSpeechRecognition::GetOutputData(int len, char* out, std::string& /*text*/) {
  const OutputFrameQueue::Entry* entry = output_.Front();
  if (entry == nullptr) return 1;
  const std::size_t size = len > 0 ? static_cast<std::size_t>(len) : 0;
  std::memset(out, 0, size);
  std::size_t offset = 0;
  if (outputFormat_ == kFrameSync && size >= kFrameSyncHeaderSize) {
    const int32_t code = EPVToFrameSync(entry->type);
    std::memcpy(out, &code, sizeof code);
    offset = kFrameSyncHeaderSize;
  }
  if (entry->type == EPV_DATA && entry->hasFrame && offset < size) {
    std::memcpy(out + offset, entry->frame.data(), std::min(entry->frame.size(), size - offset));
  }
  // Must follow the copies, since entry points into the queue.
  output_.Pop();
  return 0;
}

// Sends the opening control events, file before utterance. Frame-sync input brings its own control
// records, so nothing is sent for it.
int QIROSpeechRecognition::Start() {
  if (!initialized_) return -1;
  if (inputFormat_ == kFrameSync) return 0;
  if (Execute(EPV_TOF, nullptr) == -1 || Execute(EPV_START, nullptr) == -1) return -4;
  return 0;
}

// Mirrors Start in reverse order: the utterance closes before the file.
int QIROSpeechRecognition::End() {
  if (!initialized_) return -1;
  if (inputFormat_ == kFrameSync) return 0;
  if (Execute(EPV_END, nullptr) == -1 || Execute(EPV_EOF, nullptr) == -1) return -4;
  return 0;
}

// Unlike Start and End, this sends its event for either input format.
int QIROSpeechRecognition::Cancel() {
  if (!initialized_) return -1;
  return Execute(EPV_CANCEL, nullptr) == -1 ? -4 : 0;
}
