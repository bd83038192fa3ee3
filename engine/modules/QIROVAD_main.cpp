#include "QIROVAD_main.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ModuleEvents.h"
#include "ModuleOptionReader.h"
#include "QIROVAD_logic.h"
#include "QIROVAD_vad.h"
#include "QIROoptions.h"
#include "gmm.h"
#include "kind.h"

namespace {

const char kModuleName[] = "QIROvad";

// Option defaults, in the order the options are read.
const char kDefaults[] =
    "Vad=off\n"
    "FrameLength=20.0\n"
    "FrameShift=10.0\n"
    "SamplingFrequency=16000\n"
    "CepstrumOrder=12\n"
    "InputParameter=pow+cep+dpow+dcep\n"
    "OutputParameter=cep+dpow+dcep\n"
    "PowParameter=pow\n"
    "InitialPowerLength=100.0\n"
    "PowerThreshold=8.0\n"
    "GMMParameter=cep+dpow+dcep\n"
    "NoisyGMM=\n"
    "NoiseGMM=\n"
    "PosteriorThreshold=0.8\n"
    "ConsecutiveLength=3\n"
    "MaximumGapLength=30\n"
    "MinimumUtteranceLength=20\n"
    "PrerollLength=30\n"
    "AfterrollLength=30\n"
    "SendSpeechOnly=yes\n"
    "Tof_eq_StartMark=on\n"
    "PowerNoiseSequentialEstimation=off\n"
    "PowerNoiseBufferLength=200\n";

constexpr int kPoolRecords = 200;
constexpr int kTypeFloat = 2;

bool StartsWithDigit(const std::string& value) {
  return !value.empty() && std::isdigit(static_cast<unsigned char>(value[0]));
}

// A word option that must be one of two words; `first` gives true.
bool ReadWord(ModuleOptionReader& read, const char* name, const char* first, const char* second,
              bool& out) {
  std::string value;
  if (!read.Value(name, value)) return false;
  if (value != first && value != second) {
    read.Report(name, "is different");
    return false;
  }
  out = value == first;
  return true;
}

// A feature kind of known component names only.
bool ReadKind(ModuleOptionReader& read, const char* name, int ceplen, std::unique_ptr<KIND>& out) {
  std::string value;
  if (!read.Value(name, value)) return false;
  out = std::make_unique<KIND>(ceplen);
  if (!out->add(value)) {
    read.Report(name, "is different");
    return false;
  }
  return true;
}

}  // namespace

QIROvad::QIROvad(QIROevent2* events, QIROoptions* options) : events_(events), options_(options) {}

QIROvad::~QIROvad() = default;

bool QIROvad::ReadKinds(ModuleOptionReader& read) {
  if (!ReadKind(read, "InputParameter", cepstrumOrder_, inputKind_) ||
      !ReadKind(read, "OutputParameter", cepstrumOrder_, outputKind_)) {
    return false;
  }
  // Output vectors are taken from the input: a component it lacks would make them short.
  if (!inputKind_->has(*outputKind_)) {
    read.Report("OutputParameter", "is different");
    return false;
  }
  if (!ReadKind(read, "PowParameter", cepstrumOrder_, powerKind_)) return false;
  const bool onePowerName =
      powerKind_->size() == 0 ||
      (powerKind_->size() == 1 && ((*powerKind_)[0] == "pow" || (*powerKind_)[0] == "c0"));
  if (!onePowerName || !inputKind_->has(*powerKind_)) {
    read.Report("PowParameter", "is different");
    return false;
  }
  return true;
}

bool QIROvad::ReadThresholds(ModuleOptionReader& read) {
  std::string value;
  if (!read.Real("InitialPowerLength", Positive, initialPowerMs_) ||
      !read.Value("PowerThreshold", value)) {
    return false;
  }
  powerThreshold_ = std::strtod(value.c_str(), nullptr);
  if (powerThreshold_ >= 0 && !StartsWithDigit(value)) {
    std::fputs("QIROvad_init: OPTIONLIB error in PowerThreshold is out of range.\n", stderr);
    return false;
  }
  if (!std::isfinite(powerThreshold_)) {
    read.OutOfRange("PowerThreshold");
    return false;
  }
  if (!ReadKind(read, "GMMParameter", cepstrumOrder_, mixtureKind_)) return false;
  if (!inputKind_->has(*mixtureKind_)) {
    read.Report("GMMParameter", "is different");
    return false;
  }
  if (!read.Value("NoisyGMM", noisyGmm_) || !read.Value("NoiseGMM", noiseGmm_) ||
      !read.Value("PosteriorThreshold", value)) {
    return false;
  }
  if (!StartsWithDigit(value)) {
    std::fputs("QIROvad_init:  OPTION PosteriorThreshold is out of range.\n", stderr);
    return false;
  }
  posteriorThreshold_ = std::strtod(value.c_str(), nullptr);
  if (!(posteriorThreshold_ >= 0 && posteriorThreshold_ <= 1)) {
    read.OutOfRange("PosteriorThreshold");
    return false;
  }
  return true;
}

bool QIROvad::ReadSmoothing(ModuleOptionReader& read) {
  // The end-pointer holds frames back by up to these lengths and releases them at once.
  const long longest = kMaxHeldFrames;
  return read.Int("ConsecutiveLength", 1, consecutive_, longest) &&
         read.Int("MaximumGapLength", 1, maximumGap_, longest) &&
         read.Int("MinimumUtteranceLength", 1, minimumUtterance_, longest) &&
         read.Int("PrerollLength", 1, preroll_, longest) &&
         read.Int("AfterrollLength", 1, afterroll_, longest) &&
         ReadWord(read, "SendSpeechOnly", "yes", "no", sendSpeechOnly_) &&
         ReadWord(read, "Tof_eq_StartMark", "on", "off", tofStartMark_) &&
         ReadWord(read, "PowerNoiseSequentialEstimation", "on", "off", sequentialNoise_) &&
         // The noise level is the mean of this many noise powers: none has no mean.
         read.Int("PowerNoiseBufferLength", 1, noiseBufferLength_, kMaxHeldFrames);
}

bool QIROvad::ReadOptions(ModuleOptionReader& read) {
  if (!ReadWord(read, "Vad", "on", "off", vadOn_) ||
      !read.Real("FrameLength", Positive, frameLengthMs_) ||
      !read.Real("FrameShift", Positive, frameShiftMs_) ||
      !read.Int("SamplingFrequency", 1, samplingFrequency_, kMaxSamplingFrequency) ||
      !read.Int("CepstrumOrder", 1, cepstrumOrder_, kMaxCepstrumOrder) || !ReadKinds(read) ||
      !ReadThresholds(read) ||
      !ReadSmoothing(read)) {
    return false;
  }
  // Power is measured per sample of a frame, and the first noise level needs a frame.
  if (!MillisecondsToSamples(frameLengthMs_, samplingFrequency_, frameLength_) ||
      frameLength_ < 1 || frameLength_ > kMaxFrameSamples) {
    read.OutOfRange("FrameLength");
    return false;
  }
  const double frames = initialPowerMs_ / frameShiftMs_ + 0.5;
  // The first noise level takes this many frames, released together once it is known.
  if (!(frames >= 1 && frames <= static_cast<double>(kMaxHeldFrames) + 0.5)) {
    read.OutOfRange("InitialPowerLength");
    return false;
  }
  initialPowerFrames_ = static_cast<int>(frames);
  return true;
}

bool QIROvad::Build() {
  powerVad_ =
      std::make_unique<FRAME_VAD_POW>(powerThreshold_, initialPowerFrames_, noiseBufferLength_);
  const GMM noisy(noisyGmm_);  // a malformed model file ends the process
  const GMM noise(noiseGmm_);
  const int mixtureLength = mixtureKind_->get_veclen();
  if (noisy.get_veclen() != mixtureLength || noise.get_veclen() != mixtureLength) {
    std::fputs(
        "@QIROvad_init ERROR : The number of dimensions of GMM and the amount of the features is "
        "not in agreement. \n",
        stderr);
    return false;
  }
  mixtureVad_ = std::make_unique<FRAME_VAD_GMM>(posteriorThreshold_, noisy, noise);
  toPower_ = std::make_unique<KIND_CONV>(*inputKind_, *powerKind_);
  toMixture_ = std::make_unique<KIND_CONV>(*inputKind_, *mixtureKind_);
  toOutput_ = std::make_unique<KIND_CONV>(*inputKind_, *outputKind_);
  endPointer_ =
      std::make_unique<VAD>(consecutive_, maximumGap_, minimumUtterance_, preroll_, afterroll_);
  input_.assign(inputKind_->get_veclen(), 0.0);
  mixture_.assign(mixtureLength, 0.0);
  output_.assign(outputKind_->get_veclen(), 0.0);
  waiting_ = std::make_unique<BlockQueue<double>>(outputKind_->get_veclen(), 64);
  return true;
}

int QIROvad::Initialize(int argc, char** argv) {
  if (!ReadModuleOptions(*options_, argc, argv, kModuleName, kDefaults, &optionsId_)) return 1;
  ModuleOptionReader read(*options_, optionsId_, kModuleName);
  if (!ReadOptions(read) || !Build()) return 1;
  if (!pool_.Make(outputKind_->get_veclen(), kPoolRecords)) return 1;
  streamOpen_ = previousSpeech_ = tofStart_ = false;
  return 0;
}

void QIROvad::GetDataParam(int* inType, int* inDim, int* outType, int* outDim) const {
  *inType = *outType = kTypeFloat;
  *inDim = inputKind_ ? inputKind_->get_veclen() : 0;
  *outDim = outputKind_ ? outputKind_->get_veclen() : 0;
}

void QIROvad::Put(int type) { events_->PutEvent(QIRO_ADDR_OUTPUT, type, nullptr); }

void QIROvad::PutFrame(const double* vector) {
  QIRO_Event* record = GetLocalEvent();
  if (record == nullptr) return;
  std::copy(vector, vector + record->value, static_cast<float*>(record->data));
  events_->PutEvent(QIRO_ADDR_OUTPUT, EPV_DATA, record);
}

void QIROvad::PassThrough(const QIRO_Event& record) {
  CopyFrame<float>(record, input_);
  toOutput_->conv(input_.data(), output_.data());
  PutFrame(output_.data());
}

double QIROvad::Power() const {
  if (powerKind_->size() != 1) return 0.0;
  const double value = input_[toPower_->get_index()[0]];
  if ((*powerKind_)[0] != "pow") return value;
  // 10 log10(e^p / N), taken in the log domain so that a large p cannot overflow.
  return 10.0 * (value - std::log(static_cast<double>(frameLength_))) / std::log(10.0);
}

void QIROvad::Decide(bool renewNoise) {
  while (powerVad_->outnum() > 0 && mixtureVad_->outnum() > 0) {
    const bool loud = powerVad_->out();
    const bool speechLike = mixtureVad_->out();
    const bool speech = loud && speechLike;
    endPointer_->in(speech);
    // A frame that fails either test is a noise candidate.
    if (renewNoise) powerVad_->renew_noise(!speech);
  }
}

void QIROvad::Output() {
  while (endPointer_->outnum() > 0 && !waiting_->empty()) {
    const bool speech = endPointer_->out();
    const bool wasSpeech = previousSpeech_;
    bool send = true;
    if (wasSpeech && !speech && tofStart_) {
      // The utterance opened at tof has not met a real onset yet: keep it open.
    } else {
      if (wasSpeech && !speech) Put(EPV_END);
      if (!tofStart_ && sendSpeechOnly_ && !speech) send = false;
      if (!wasSpeech && speech) {
        if (tofStartMark_ && tofStart_) {
          tofStart_ = false;
        } else {
          Put(EPV_START);
        }
      }
    }
    if (send) PutFrame(waiting_->front());
    waiting_->pop_front();
    previousSpeech_ = speech;
  }
}

void QIROvad::Data(const QIRO_Event& record) {
  if (!streamOpen_) return;
  CopyFrame<float>(record, input_);
  toOutput_->conv(input_.data(), waiting_->push_back());
  const double power = Power();
  powerVad_->in(power);
  if (sequentialNoise_) powerVad_->in_noise(power);
  toMixture_->conv(input_.data(), mixture_.data());
  mixtureVad_->in(mixture_);
  Decide(sequentialNoise_);
  Output();
}

void QIROvad::TopOfStream() {
  previousSpeech_ = tofStart_ = false;
  if (streamOpen_) {
    Put(EPV_EOF);
  } else {
    streamOpen_ = true;
  }
  waiting_->clear();
  powerVad_->reset();
  mixtureVad_->reset();
  Put(EPV_TOF);
  if (tofStartMark_) {
    Put(EPV_START);
    previousSpeech_ = tofStart_ = true;
  }
}

void QIROvad::EndOfStream() {
  if (!streamOpen_) return;
  powerVad_->flush();
  Decide(false);
  endPointer_->flush();
  Output();
  if (previousSpeech_ || tofStart_) Put(EPV_END);
  Put(EPV_EOF);
  streamOpen_ = false;
}

void QIROvad::Execute(int /*address*/, QIRO_Event* event) {
  pool_.Rewind();
  if (!endPointer_ || event == nullptr) return;  // not initialised, or terminated
  const int type = event->value;
  if (type == EPV_DATA) {
    if (const QIRO_Event* record = DataRecord(*event)) {
      if (vadOn_) {
        Data(*record);
      } else {
        PassThrough(*record);
      }
    }
    return;
  }
  if (!vadOn_) {
    PassOnMark(*events_, QIRO_ADDR_OUTPUT, type);
    return;
  }
  if (AnswerStatusRequest(*events_, type)) return;
  switch (type) {
    case EPV_TOF:
      TopOfStream();
      break;
    case EPV_EOF:
      EndOfStream();
      break;
    case EPV_CANCEL:
      Put(EPV_CANCEL);
      break;
    default:  // start, end, init and anything unknown: the end-pointer sets the marks
      break;
  }
}

void QIROvad::Terminate(int /*unused*/) {
  endPointer_.reset();
  mixtureVad_.reset();
  powerVad_.reset();
  toOutput_.reset();
  toMixture_.reset();
  toPower_.reset();
}
