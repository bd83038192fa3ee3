#include "QIROMMSE_main.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "QIROMMSE_mmse.h"
#include "QIROoptions.h"
#include "QIROutil_alloc.h"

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

constexpr int kInitialPoolRecords = 10;
constexpr int kTypeShort = 1;

bool Positive(double x) { return x > 0; }
bool NotNegative(double x) { return x >= 0; }
bool Any(double) { return true; }

void OutOfRange(const char* name) {
  // This one message has always read "out or range"; scripts match it.
  const char* words =
      std::strcmp(name, "CutoffLowFrequency") == 0 ? "out or range" : "out of range";
  std::fprintf(stderr, "@QIROmmse_init ERROR : OPTION %s is %s.\n", name, words);
}

// (int)(x + 0.5) for a count of samples; false when it does not fit an int.
bool ToCount(double samples, int& out) {
  const double rounded = samples + 0.5;
  if (!(rounded >= 0 && rounded < static_cast<double>(INT_MAX))) return false;
  out = static_cast<int>(rounded);
  return true;
}

}  // namespace

QIROmmse::QIROmmse(QIROevent2* events, QIROoptions* options) : events_(events), options_(options) {}

QIROmmse::~QIROmmse() = default;

bool QIROmmse::ReadValue(const char* name, std::string& value) {
  char* raw = nullptr;
  if (!options_->GetOptValue(optionsId_, name, &raw)) {
    // The sampling-frequency text has always carried a stray "t".
    std::fprintf(stderr, "QIROmmse_init: OPTIONLIB error in %s%s\n", name,
                 std::strcmp(name, "SamplingFrequency") == 0 ? "t" : "");
    return false;
  }
  QIROutil_string owned(raw);
  if (raw == nullptr || raw[0] == '\0') {
    std::fprintf(stderr, "@QIROmmse_init ERROR : OPTION %s is not setting.\n", name);
    return false;
  }
  value = raw;
  return true;
}

bool QIROmmse::ReadInt(const char* name, long minimum, int& out) {
  std::string value;
  if (!ReadValue(name, value)) return false;
  const long number = std::strtol(value.c_str(), nullptr, 10);
  if (number < minimum || number > INT_MAX) {
    OutOfRange(name);
    return false;
  }
  out = static_cast<int>(number);
  return true;
}

bool QIROmmse::ReadReal(const char* name, double& out, bool (*accepted)(double)) {
  std::string value;
  if (!ReadValue(name, value)) return false;
  const double number = std::strtod(value.c_str(), nullptr);
  if (!accepted(number)) {
    OutOfRange(name);
    return false;
  }
  out = number;
  return true;
}

bool QIROmmse::ReadOptions() {
  if (!ReadInt("FilterBankOrder", 1, filterBankOrder_) ||
      !ReadReal("FrameLength", frameLengthMs_, Positive) ||
      !ReadReal("FrameShift", frameShiftMs_, Positive) ||
      !ReadInt("SamplingFrequency", 1, samplingFrequency_) ||
      !ReadReal("CutoffHighFrequency", cutoffHigh_, NotNegative) ||
      !ReadReal("CutoffLowFrequency", cutoffLow_, NotNegative) ||
      !ReadReal("Preemphasis", preemphasis_, Any) ||
      !ReadValue("CleanSpeechGMM", cleanSpeechGmm_) ||
      !ReadInt("InitialNoiseLength", 1, initialNoiseMs_)) {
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

bool QIROmmse::DeriveCounts() {
  const double samplesPerMs = samplingFrequency_ * 0.001;
  // Counts of zero samples or frames leave the suppressor nothing to work on.
  if (!ToCount(frameLengthMs_ * samplesPerMs, frameLength_) || frameLength_ == 0) {
    OutOfRange("FrameLength");
    return false;
  }
  if (!ToCount(frameShiftMs_ * samplesPerMs, frameShift_) || frameShift_ == 0) {
    OutOfRange("FrameShift");
    return false;
  }
  int noiseSamples = 0;
  if (!ToCount(initialNoiseMs_ * samplesPerMs, noiseSamples) || noiseSamples / frameShift_ == 0) {
    OutOfRange("InitialNoiseLength");
    return false;
  }
  initialNoiseFrames_ = noiseSamples / frameShift_;
  return true;
}

int QIROmmse::Initialize(int argc, char** argv) {
  if (!options_->ReadMain(argc, argv, &optionsId_, kModuleName, kDefaults, 24)) {
    std::fputs("@QIROmmse ERROR: Invalid argument.\n", stderr);
    return 1;
  }
  if (!ReadOptions() || !DeriveCounts()) return 1;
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
    case EPV_DATA: {
      const auto* record = static_cast<const QIRO_Event*>(event->data);
      if (record == nullptr || record->data == nullptr) return;
      mmse_->in(static_cast<const short*>(record->data));
      PutFrames();
      break;
    }
    case EPV_END:
      mmse_->flush();
      PutFrames();
      events_->PutEvent(QIRO_ADDR_MFCC_DATA, EPV_END, nullptr);
      break;
    case EPV_TOF:
      mmse_->clear();
      events_->PutEvent(QIRO_ADDR_MFCC_DATA, EPV_TOF, nullptr);
      break;
    case EPV_START:
    case EPV_CANCEL:
    case EPV_EOF:
      events_->PutEvent(QIRO_ADDR_MFCC_DATA, event->value, nullptr);
      break;
    case EPV_STATUS_REQUEST1:
      events_->PutEvent(QIRO_ADDR_HOST_STATUS, 1, nullptr);
      break;
    case EPV_STATUS_REQUEST2:
      events_->PutEvent(QIRO_ADDR_HOST_STATUS, 2, nullptr);
      break;
    default:  // init and anything unknown
      break;
  }
}

void QIROmmse::Terminate(int /*unused*/) { mmse_.reset(); }
