#include "QIROMFCC_main.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ModuleEvents.h"
#include "ModuleOptionReader.h"
#include "QIROMFCC_delta.h"
#include "QIROMFCC_mfcc.h"
#include "QIROoptions.h"
#include "kind.h"

namespace {

const char kModuleName[] = "QIROmfcc";

// Option defaults, in the order the options are read.
const char kDefaults[] =
    "FilterBankOrder=20\n"
    "FrameLength=20.0\n"
    "FrameShift=10.0\n"
    "ZeroPadLength=10.0\n"
    "SamplingFrequency=16000\n"
    "CutoffHighFrequency=8000.0\n"
    "CutoffLowFrequency=0.0\n"
    "Preemphasis=0.98\n"
    "CepstrumOrder=12\n"
    "DeltaCepstrumWindow=2\n"
    "Parameter=pow+cep+dpow+dcep\n";

// The library message for SamplingFrequency has always carried a stray "t".
const OptionMessageQuirks kQuirks = {true, nullptr};

constexpr int kInitialPoolRecords = 2;
constexpr int kTypeShort = 1;
constexpr int kTypeFloat = 2;

bool IsFirstDelta(const std::string& name) {
  return name == "dpow" || name == "dc0" || name == "dcep";
}
bool IsSecondDelta(const std::string& name) {
  return name == "ddpow" || name == "ddc0" || name == "ddcep";
}

// Copies the values of one component from a static-layout vector
// [pow, c0, c1 .. cn]; returns the position after them.
float* CopyComponent(const double* from, const std::string& base, int ceplen, float* to) {
  if (base == "pow") {
    *to++ = static_cast<float>(from[0]);
  } else if (base == "c0") {
    *to++ = static_cast<float>(from[1]);
  } else {  // cep
    for (int i = 0; i < ceplen; ++i) *to++ = static_cast<float>(from[2 + i]);
  }
  return to;
}

}  // namespace

QIROmfcc::QIROmfcc(QIROevent2* events, QIROoptions* options) : events_(events), options_(options) {}

QIROmfcc::~QIROmfcc() = default;

int QIROmfcc::DeltaStages() const { return delta2_ ? 2 : delta1_ ? 1 : 0; }

bool QIROmfcc::ReadOptions(ModuleOptionReader& read) {
  if (!read.Int("FilterBankOrder", 1, filterBankOrder_, kMaxChannels) ||
      !read.Real("FrameLength", Positive, frameLengthMs_) ||
      !read.Real("FrameShift", Positive, frameShiftMs_) ||
      !read.Real("ZeroPadLength", NotNegative, zeroPadMs_) ||
      !read.Int("SamplingFrequency", 1, samplingFrequency_, kMaxSamplingFrequency) ||
      !read.Real("CutoffHighFrequency", NotNegative, cutoffHigh_) ||
      !read.Real("CutoffLowFrequency", NotNegative, cutoffLow_)) {
    return false;
  }
  // The channels lie between the two cut-offs: none fit when they meet or cross.
  if (cutoffLow_ >= cutoffHigh_) {
    read.OutOfRange("CutoffLowFrequency");
    return false;
  }
  return read.Real("Preemphasis", AnyReal, preemphasis_) &&
         read.Int("CepstrumOrder", 1, cepstrumOrder_, kMaxCepstrumOrder) &&
         read.Int("DeltaCepstrumWindow", 1, deltaWindow_, kMaxDeltaWindow) &&
         read.Value("Parameter", parameter_);
}

bool QIROmfcc::DeriveCounts(ModuleOptionReader& read) {
  // The analysis needs at least one sample per frame and per shift, and a
  // zero pad that leaves room for real samples in the first frame.
  if (!MillisecondsToSamples(frameLengthMs_, samplingFrequency_, frameLength_) ||
      frameLength_ < 1 || frameLength_ > kMaxFrameSamples) {
    read.OutOfRange("FrameLength");
    return false;
  }
  if (!MillisecondsToSamples(frameShiftMs_, samplingFrequency_, frameShift_) || frameShift_ < 1 ||
      frameShift_ > kMaxFrameSamples) {
    read.OutOfRange("FrameShift");
    return false;
  }
  if (!MillisecondsToSamples(zeroPadMs_, samplingFrequency_, zeroPad_) ||
      zeroPad_ >= frameLength_) {
    read.OutOfRange("ZeroPadLength");
    return false;
  }
  return true;
}

void QIROmfcc::ReadParameter() {
  components_ = KIND::split(parameter_);
  outputDimension_ = 0;
  for (const std::string& name : components_) {
    const int size = KIND::component_size(name, cepstrumOrder_);
    // Not fatal: the piece stays in the list and contributes nothing.
    if (size == 0) std::fputs("@QIROmfcc_init ERROR : OPTION Parameter are different\n", stderr);
    outputDimension_ += size;
  }
}

int QIROmfcc::Initialize(int argc, char** argv) {
  if (!ReadModuleOptions(*options_, argc, argv, kModuleName, kDefaults, &optionsId_)) return 1;
  ModuleOptionReader read(*options_, optionsId_, kModuleName, kQuirks);
  if (!ReadOptions(read) || !DeriveCounts(read)) return 1;
  ReadParameter();

  mfcc_ =
      std::make_unique<MFCC>(cepstrumOrder_, filterBankOrder_, zeroPad_, frameLength_, frameShift_,
                             samplingFrequency_, cutoffLow_, cutoffHigh_, preemphasis_);
  block_.assign(frameShift_, 0);
  const bool first = std::any_of(components_.begin(), components_.end(), [](const auto& name) {
    return IsFirstDelta(name) || IsSecondDelta(name);
  });
  const bool second = std::any_of(components_.begin(), components_.end(), IsSecondDelta);
  if (first) delta1_ = std::make_unique<DELTA>(cepstrumOrder_ + 2, deltaWindow_);
  if (second) delta2_ = std::make_unique<DELTA>(cepstrumOrder_ + 2, deltaWindow_);
  // Room for the vectors the delta stages hold back, so that the queues never grow once running.
  const int backlog = 2 * (deltaWindow_ + 1) * (1 + DeltaStages());
  static_ = BlockQueue<double>(cepstrumOrder_ + 2, backlog);
  first_ = BlockQueue<double>(cepstrumOrder_ + 2, backlog);
  second_ = BlockQueue<double>(cepstrumOrder_ + 2, backlog);
  return pool_.Make(outputDimension_, kInitialPoolRecords) ? 0 : 1;
}

void QIROmfcc::GetDataParam(int* inType, int* inDim, int* outType, int* outDim) const {
  *inType = kTypeShort;
  *inDim = frameShift_;
  *outType = kTypeFloat;
  *outDim = outputDimension_;
}

void QIROmfcc::MoveStatic() {
  while (mfcc_->outnum() > 0) {
    double* vector = static_.push_back();
    mfcc_->out(vector);
    if (delta1_) delta1_->in(vector);
  }
}

void QIROmfcc::MoveFirstDelta() {
  while (delta1_ && delta1_->outnum() > 0) {
    double* vector = first_.push_back();
    delta1_->out(vector);
    if (delta2_) delta2_->in(vector);
  }
}

void QIROmfcc::MoveSecondDelta() {
  while (delta2_ && delta2_->outnum() > 0) delta2_->out(second_.push_back());
}

void QIROmfcc::in(const short* block) {
  mfcc_->in(block);
  MoveStatic();
  MoveFirstDelta();
  MoveSecondDelta();
}

void QIROmfcc::flush() {
  mfcc_->flush();
  MoveStatic();
  if (delta1_) delta1_->flush();
  MoveFirstDelta();
  if (delta2_) delta2_->flush();
  MoveSecondDelta();
}

void QIROmfcc::clear() {
  mfcc_->clear();
  if (delta1_) delta1_->clear();
  if (delta2_) delta2_->clear();
  static_.clear();
  first_.clear();
  second_.clear();
}

int QIROmfcc::outnum() const {
  int ready = static_.size();
  if (delta1_) ready = std::min(ready, first_.size());
  if (delta2_) ready = std::min(ready, second_.size());
  return ready;
}

void QIROmfcc::out(float* vector) {
  for (const std::string& name : components_) {
    if (KIND::component_size(name, cepstrumOrder_) == 0) continue;
    if (IsSecondDelta(name)) {
      vector = CopyComponent(second_.front(), name.substr(2), cepstrumOrder_, vector);
    } else if (IsFirstDelta(name)) {
      vector = CopyComponent(first_.front(), name.substr(1), cepstrumOrder_, vector);
    } else {
      vector = CopyComponent(static_.front(), name, cepstrumOrder_, vector);
    }
  }
  static_.pop_front();
  if (delta1_) first_.pop_front();
  if (delta2_) second_.pop_front();
}

void QIROmfcc::PutVectors() {
  while (outnum() > 0) {
    QIRO_Event* record = GetLocalEvent();
    if (record == nullptr) return;
    out(static_cast<float*>(record->data));
    events_->PutEvent(QIRO_ADDR_CMS_DATA, EPV_DATA, record);
  }
}

void QIROmfcc::Execute(int /*address*/, QIRO_Event* event) {
  pool_.Rewind();
  if (!mfcc_ || event == nullptr) return;  // not initialised, or terminated
  switch (event->value) {
    case EPV_DATA:
      if (const QIRO_Event* record = DataRecord(*event)) {
        in(WholeFrame(*record, block_));
        PutVectors();
      }
      break;
    case EPV_END:
      flush();
      PutVectors();
      break;
    case EPV_TOF:
      clear();
      break;
  }
  PassOnMark(*events_, QIRO_ADDR_CMS_DATA, event->value);
}

void QIROmfcc::Terminate(int /*unused*/) {
  mfcc_.reset();
  delta1_.reset();
  delta2_.reset();
}
