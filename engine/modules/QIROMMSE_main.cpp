#include "QIROMMSE_main.h"

#include <cstdio>

#include "ModuleEvents.h"
#include "ModuleOptionReader.h"
#include "QIROMMSE_mmse.h"
#include "QIROoptions.h"

namespace {

const char kModuleName[] = "QIROmmse";

// Option defaults, in the order the options are read.
const char kDefaults[] =
    "FilterBankOrder=24\n"
    "FrameLength=20.0\n"
    "FrameShift=10.0\n"
    "SamplingFrequency=16000\n"
    "CutoffHighFrequency=8000.0\n"
    "CutoffLowFrequency=0.0\n"
    "Preemphasis=0.98\n"
    "CleanSpeechGMM=\n"
    "InitialNoiseLength=100.0\n";

// The library message for SamplingFrequency has always carried a stray "t",
// and the range message for CutoffLowFrequency has always read "out or range".
const OptionMessageQuirks kQuirks = {true, "CutoffLowFrequency"};

constexpr int kInitialPoolRecords = 10;
constexpr int kTypeShort = 1;

}  // namespace

QIROmmse::QIROmmse(QIROevent2* events, QIROoptions* options) : events_(events), options_(options) {}

QIROmmse::~QIROmmse() = default;

bool QIROmmse::ReadOptions(ModuleOptionReader& read) {
  if (!read.Int("FilterBankOrder", 1, filterBankOrder_, kMaxChannels) ||
      !read.Real("FrameLength", Positive, frameLengthMs_) ||
      !read.Real("FrameShift", Positive, frameShiftMs_) ||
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
  if (!read.Real("Preemphasis", AnyReal, preemphasis_) ||
      !read.Value("CleanSpeechGMM", cleanSpeechGmm_) ||
      !read.Int("InitialNoiseLength", 1, initialNoiseMs_)) {
    return false;
  }
  if (std::FILE* model = std::fopen(cleanSpeechGmm_.c_str(), "r")) {
    std::fclose(model);
    return true;
  }
  std::fprintf(stderr, "@QIROmmse ERROR :OPTION CleanSpeechGMM can not open %s\n",
               cleanSpeechGmm_.c_str());
  return false;
}

bool QIROmmse::DeriveCounts(ModuleOptionReader& read) {
  // Counts of zero samples or frames leave the suppressor nothing to work on.
  if (!MillisecondsToSamples(frameLengthMs_, samplingFrequency_, frameLength_) ||
      frameLength_ == 0 || frameLength_ > kMaxFrameSamples) {
    read.OutOfRange("FrameLength");
    return false;
  }
  if (!MillisecondsToSamples(frameShiftMs_, samplingFrequency_, frameShift_) || frameShift_ == 0 ||
      frameShift_ > kMaxFrameSamples) {
    read.OutOfRange("FrameShift");
    return false;
  }
  // Frame n is centred on block n, which needs a frame at least one sample short of the shift.
  if (frameLength_ < frameShift_ - 1) {
    read.OutOfRange("FrameLength");
    return false;
  }
  int noiseSamples = 0;
  // The suppressor holds the stream back until it has this many frames, then releases them at once.
  if (!MillisecondsToSamples(initialNoiseMs_, samplingFrequency_, noiseSamples) ||
      noiseSamples / frameShift_ == 0 || noiseSamples / frameShift_ > kMaxHeldFrames) {
    read.OutOfRange("InitialNoiseLength");
    return false;
  }
  initialNoiseFrames_ = noiseSamples / frameShift_;
  return true;
}

int QIROmmse::Initialize(int argc, char** argv) {
  if (!ReadModuleOptions(*options_, argc, argv, kModuleName, kDefaults, &optionsId_)) return 1;
  ModuleOptionReader read(*options_, optionsId_, kModuleName, kQuirks);
  if (!ReadOptions(read) || !DeriveCounts(read)) return 1;
  block_.assign(frameShift_, 0);
  mmse_ = std::make_unique<MMSE>(filterBankOrder_, frameLength_, frameShift_, samplingFrequency_,
                                 cutoffLow_, cutoffHigh_, preemphasis_, initialNoiseFrames_,
                                 cleanSpeechGmm_);
  return pool_.Make(frameShift_, kInitialPoolRecords) ? 0 : 1;
}

void QIROmmse::GetDataParam(int* inType, int* inDim, int* outType, int* outDim) const {
  *inType = *outType = kTypeShort;
  *inDim = *outDim = frameShift_;
}

void QIROmmse::PutFrames() {
  while (mmse_->outnum() > 0) {
    QIRO_Event* record = GetLocalEvent();
    if (record == nullptr) return;
    mmse_->out(static_cast<short*>(record->data));
    events_->PutEvent(QIRO_ADDR_MFCC_DATA, EPV_DATA, record);
  }
}

void QIROmmse::Execute(int /*address*/, QIRO_Event* event) {
  pool_.Rewind();
  if (!mmse_ || event == nullptr) return;  // not initialised, or terminated
  switch (event->value) {
    case EPV_DATA:
      if (const QIRO_Event* record = DataRecord(*event)) {
        mmse_->in(WholeFrame(*record, block_));
        PutFrames();
      }
      break;
    case EPV_END:
      mmse_->flush();
      PutFrames();
      break;
    case EPV_TOF:
      mmse_->clear();
      break;
  }
  PassOnMark(*events_, QIRO_ADDR_MFCC_DATA, event->value);
}

void QIROmmse::Terminate(int /*unused*/) { mmse_.reset(); }
