#include "QIROMMSE_main.h"

#include <cstdio>

#include "ModuleEvents.h"
#include "ModuleOptionReader.h"
#include "QIROMMSE_mmse.h"
#include "QIROoptions.h"
#include "RecordLayout.h"

namespace {

const char kModuleName[] = "QIROmmse";

// The library message for SamplingFrequency has always carried a stray "t",
// and the range message for CutoffLowFrequency has always read "out or range".
const OptionMessageQuirks kQuirks = {true, "CutoffLowFrequency"};

constexpr int kInitialPoolRecords = 10;

// The addition powers and the gain exponent: far beyond this range the
// scaled log values lose their precision or the gains all round to 0 or 1.
bool ModestExponent(double x) { return x >= 0.1 && x <= 10.0; }
// The gains' addition power may also be 0: the noise addition power's.
bool ModestExponentOrZero(double x) { return x == 0.0 || ModestExponent(x); }

// Reads the options in their order (the defaults block follows it).
bool ReadOptions(ModuleOptionReader& read, MmseOptions& options) {
  return ReadFbankOptions(read, options.fbank, nullptr) &&
         read.Value("CleanSpeechGMM", options.clean_speech_gmm) &&
         read.Int("InitialNoiseLength", 1, options.initial_noise_ms) &&
         read.Word("NoiseTracking", "on", "off", options.noise_tracking) &&
         read.Real("NoiseUpdateInterval", Positive, options.noise_update_ms) &&
         read.Real("NoiseAdditionPower", ModestExponent, options.noise_addition_power) &&
         read.Real("GainExponent", ModestExponent, options.gain_exponent) &&
         read.Real("GainAdditionPower", ModestExponentOrZero, options.gain_addition_power) &&
         read.Word("FilterDesign", "uniform", "mel", options.uniform_filter_design);
}

bool CanOpen(const std::string& model) {
  if (std::FILE* file = std::fopen(model.c_str(), "r")) {
    std::fclose(file);
    return true;
  }
  std::fprintf(stderr, "@QIROmmse ERROR :OPTION CleanSpeechGMM can not open %s\n", model.c_str());
  return false;
}

}  // namespace

QIROmmse::QIROmmse(QIROevent2* events, QIROoptions* options, int outputAddress)
    : PooledModule(events, options, outputAddress, kModuleName) {}

const std::string& QIROmmse::DefaultsText() {
  static const std::string text = DefaultsBlock(ReadOptions);
  return text;
}

bool QIROmmse::DeriveCounts(const ModuleOptionReader& read) {
  if (!CheckFrameCounts(read, config_.fbank)) return false;
  frameLength_ = config_.fbank.WindowSize();
  frameShift_ = config_.fbank.WindowShift();
  // Frame n is centred on block n, which needs a frame at least one sample short of the shift.
  if (frameLength_ < frameShift_ - 1) {
    read.OutOfRange("FrameLength");
    return false;
  }
  // The suppressor holds the stream back until it has this many frames, then releases them at once.
  const int frames = config_.InitialNoiseFrames();
  if (frames < 1 || frames > kMaxHeldFrames) {
    read.OutOfRange("InitialNoiseLength");
    return false;
  }
  initialNoiseFrames_ = frames;
  // Tracking rebuilds the model at least one frame apart.
  const int updateFrames = config_.NoiseUpdateFrames();
  if (updateFrames < 1 || updateFrames > kMaxHeldFrames) {
    read.OutOfRange("NoiseUpdateInterval");
    return false;
  }
  return true;
}

int QIROmmse::Initialize(int argc, char** argv) {
  if (!ReadOptionSet(argc, argv, DefaultsText())) return 1;
  ModuleOptionReader read = OptionReader(kQuirks);
  if (!ReadOptions(read, config_) || !CanOpen(config_.clean_speech_gmm) || !DeriveCounts(read)) {
    return 1;
  }
  block_.assign(frameShift_, 0);
  mmse_ = std::make_unique<MMSE>(config_);
  return pool_.Make(frameShift_, kInitialPoolRecords) ? 0 : 1;
}

void QIROmmse::GetDataParam(int* inType, int* inDim, int* outType, int* outDim) const {
  *inType = *outType = record::kTypeShort;
  *inDim = *outDim = frameShift_;
}

void QIROmmse::PutFrames() {
  PutReady([this] { return mmse_->outnum() > 0; }, [this](short* samples) { mmse_->out(samples); });
}

void QIROmmse::OnData(const QIRO_Event& record) {
  mmse_->in(WholeFrame(record, block_));
  PutFrames();
}

void QIROmmse::OnEnd() {
  mmse_->flush();
  PutFrames();
}

void QIROmmse::OnTof() { mmse_->clear(); }

void QIROmmse::Terminate(int /*unused*/) { mmse_.reset(); }
