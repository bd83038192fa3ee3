/*
 * Splits a stream of feature vectors into utterances or, with "Vad" off, only converts each vector
 * to the output kind. Initialize reads the options, derives counts and builds the deciders, in
 * that order, since each step uses values from the one before. In an open stream Data queues the
 * frame's output vector and gives the frame to a power test and a mixture test; Decide joins their
 * answers for the end-pointer, and Output releases queued vectors as smoothed decisions arrive.
 * One entry per frame in each queue keeps vectors and decisions paired. The top-of-stream mark
 * opens a stream, and the end-of-stream mark flushes it.
 */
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
#include "RecordLayout.h"
#include "gmm.h"
#include "kind.h"

namespace {

const char kModuleName[] = "QIROvad";

constexpr int kPoolRecords = 200;

// Refuses a sign, a leading point, an empty text and words such as "nan". The cast is needed
// because isdigit is undefined for a negative char.
bool StartsWithDigit(const std::string& value) {
  return !value.empty() && std::isdigit(static_cast<unsigned char>(value[0]));
}

// A feature kind of known component names only, into `value` and `kind`.
bool ReadKind(ModuleOptionReader& read, const char* name, int ceplen, std::string& value,
              KIND& kind) {
  if (!read.Value(name, value)) return false;
  // The kind is made afresh with the order just read, so nothing the caller's object held before
  // is mixed with the new components.
  kind = KIND(ceplen);
  if (!kind.add(value)) {
    read.Report(name, "is different");
    return false;
  }
  return true;
}

using Options = QIROvad::Options;

// Fills `input` for the caller as well, because ReadThresholds later checks the mixture kind
// against it.
bool ReadKinds(ModuleOptionReader& read, Options& o, KIND& input) {
  const int ceplen = o.cepstrum_order;
  KIND output(ceplen), power(ceplen);
  if (!ReadKind(read, "InputParameter", ceplen, o.input_parameter, input) ||
      !ReadKind(read, "OutputParameter", ceplen, o.output_parameter, output)) {
    return false;
  }
  // Output vectors are taken from the input: a component it lacks would make them short.
  if (!input.has(output)) {
    read.Report("OutputParameter", "is different");
    return false;
  }
  if (!ReadKind(read, "PowParameter", ceplen, o.pow_parameter, power)) return false;
  // No power component at all is accepted too; Power() then gives 0 for every frame.
  const bool onePowerName =
      power.size() == 0 || (power.size() == 1 && (power[0] == "pow" || power[0] == "c0"));
  if (!onePowerName || !input.has(power)) {
    read.Report("PowParameter", "is different");
    return false;
  }
  return true;
}

bool ReadThresholds(ModuleOptionReader& read, Options& o, const KIND& input) {
  // The default goes in as text because the checks below look at how the number is written, not
  // only at its value.
  std::string value = RealText(o.power_threshold);
  if (!read.Real("InitialPowerLength", Positive, o.initial_power_ms) ||
      !read.Value("PowerThreshold", value)) {
    return false;
  }
  o.power_threshold = std::strtod(value.c_str(), nullptr);
  // A negative value may carry its sign, as in "-3", but from zero up the text must open with a
  // digit: ".5" and "+8" are refused, and so is a word that strtod reads as 0. "2 dB" passes as 2,
  // since strtod stops at the space.
  if (o.power_threshold >= 0 && !StartsWithDigit(value)) {
    std::fputs("QIROvad_init: OPTIONLIB error in PowerThreshold is out of range.\n", stderr);
    return false;
  }
  // NaN fails the comparison above and "-inf" lies below zero, so both get as far as this check.
  if (!std::isfinite(o.power_threshold)) {
    read.OutOfRange("PowerThreshold");
    return false;
  }
  // Serves only to check the names against the input; Build makes the lasting kind from the stored
  // text.
  KIND mixture(o.cepstrum_order);
  if (!ReadKind(read, "GMMParameter", o.cepstrum_order, o.gmm_parameter, mixture)) return false;
  if (!input.has(mixture)) {
    read.Report("GMMParameter", "is different");
    return false;
  }
  value = RealText(o.posterior_threshold);
  if (!read.Value("NoisyGMM", o.noisy_gmm) || !read.Value("NoiseGMM", o.noise_gmm) ||
      !read.Value("PosteriorThreshold", value)) {
    return false;
  }
  // Unlike the power threshold, no sign is let through here, because the range starts at 0.
  if (!StartsWithDigit(value)) {
    std::fputs("QIROvad_init:  OPTION PosteriorThreshold is out of range.\n", stderr);
    return false;
  }
  o.posterior_threshold = std::strtod(value.c_str(), nullptr);
  if (!(o.posterior_threshold >= 0 && o.posterior_threshold <= 1)) {
    read.OutOfRange("PosteriorThreshold");
    return false;
  }
  return true;
}

bool ReadSmoothing(ModuleOptionReader& read, Options& o) {
  // The end-pointer holds frames back by up to these lengths and releases them at once.
  const long longest = kMaxHeldFrames;
  VadOptions& e = o.end_pointer;
  return read.Int("ConsecutiveLength", 1, e.consecutive, longest) &&
         read.Int("MaximumGapLength", 1, e.maximum_gap, longest) &&
         read.Int("MinimumUtteranceLength", 1, e.minimum_utterance, longest) &&
         read.Int("PrerollLength", 1, e.preroll, longest) &&
         read.Int("AfterrollLength", 1, e.afterroll, longest) &&
         read.Word("SendSpeechOnly", "yes", "no", o.send_speech_only) &&
         read.Word("Tof_eq_StartMark", "on", "off", o.tof_start_mark) &&
         read.Word("PowerNoiseSequentialEstimation", "on", "off", o.sequential_noise) &&
         // The noise level is the mean or median of this many noise powers: none has neither.
         read.Int("PowerNoiseBufferLength", 1, o.noise_buffer_length, kMaxHeldFrames) &&
         read.Word("PowerNoiseStatistic", "median", "mean", o.median_noise);
}

// Reads the options in their order (the defaults block follows it).
bool ReadOptions(ModuleOptionReader& read, Options& o) {
  // A placeholder until ReadKinds replaces it. The cepstrum order has to be read before the kinds,
  // since it sets their vector lengths, and the chain stops at the first option that fails.
  KIND input(0);
  return read.Word("Vad", "on", "off", o.vad) &&
         read.Real("FrameLength", Positive, o.frame_length_ms) &&
         read.Real("FrameShift", Positive, o.frame_shift_ms) &&
         read.Int("SamplingFrequency", 1, o.sampling_frequency, kMaxSamplingFrequency) &&
         read.Int("CepstrumOrder", 1, o.cepstrum_order, kMaxCepstrumOrder) &&
         ReadKinds(read, o, input) && ReadThresholds(read, o, input) && ReadSmoothing(read, o);
}

}  // namespace

QIROvad::QIROvad(QIROevent2* events, QIROoptions* options, int outputAddress)
    : PooledModule(events, options, outputAddress, kModuleName) {}

// Defined here, where the deciders and kinds are complete types; the header only declares them,
// and unique_ptr cannot delete an incomplete type.
QIROvad::~QIROvad() = default;

// Built once, on the first call, by running ReadOptions itself, so the names, order and defaults
// in the block are the ones the reader uses.
const std::string& QIROvad::DefaultsText() {
  static const std::string text = DefaultsBlock(ReadOptions);
  return text;
}

// Turns milliseconds into counts: 20 ms at 16000 Hz gives 320 samples, and 100 ms at a 10 ms shift
// gives 10 frames. It must run before Build, which hands the frame count to the power test.
bool QIROvad::DeriveCounts(const ModuleOptionReader& read) {
  // Power is measured per sample of a frame, and the first noise level needs a frame.
  if (!MillisecondsToSamples(config_.frame_length_ms, config_.sampling_frequency, frameLength_) ||
      frameLength_ < 1 || frameLength_ > kMaxFrameSamples) {
    read.OutOfRange("FrameLength");
    return false;
  }
  logFrameLength_ = std::log(static_cast<double>(frameLength_));
  // Adding a half makes the later cast round to nearest: 100 / 10 + 0.5 = 10.5 becomes 10, while 4
  // / 10 + 0.5 = 0.9 is less than one frame and is refused.
  const double frames = config_.initial_power_ms / config_.frame_shift_ms + 0.5;
  // The first noise level takes this many frames, released together once it is known.
  if (!(frames >= 1 && frames <= static_cast<double>(kMaxHeldFrames) + 0.5)) {
    read.OutOfRange("InitialPowerLength");
    return false;
  }
  initialPowerFrames_ = static_cast<int>(frames);
  return true;
}

bool QIROvad::Build() {
  const int ceplen = config_.cepstrum_order;
  inputKind_ = std::make_unique<KIND>(ceplen, config_.input_parameter);
  outputKind_ = std::make_unique<KIND>(ceplen, config_.output_parameter);
  powerKind_ = std::make_unique<KIND>(ceplen, config_.pow_parameter);
  mixtureKind_ = std::make_unique<KIND>(ceplen, config_.gmm_parameter);
  powerVad_ = std::make_unique<FRAME_VAD_POW>(
      config_.power_threshold, initialPowerFrames_, config_.noise_buffer_length,
      config_.median_noise ? FRAME_VAD_POW::Statistic::kMedian : FRAME_VAD_POW::Statistic::kMean);
  const GMM noisy(config_.noisy_gmm);  // a malformed model file ends the process
  const GMM noise(config_.noise_gmm);
  const int mixtureLength = mixtureKind_->get_veclen();
  // Both models score the same mixture vector, so each must have its length. With a cepstrum order
  // of 2, "pow+cep" gives 3 values and a model of 2 is refused.
  if (noisy.get_veclen() != mixtureLength || noise.get_veclen() != mixtureLength) {
    std::fputs(
        "@QIROvad_init ERROR : The number of dimensions of GMM and the amount of the features is "
        "not in agreement. \n",
        stderr);
    return false;
  }
  mixtureVad_ = std::make_unique<FRAME_VAD_GMM>(config_.posterior_threshold, noisy, noise);
  toPower_ = std::make_unique<KIND_CONV>(*inputKind_, *powerKind_);
  toMixture_ = std::make_unique<KIND_CONV>(*inputKind_, *mixtureKind_);
  toOutput_ = std::make_unique<KIND_CONV>(*inputKind_, *outputKind_);
  endPointer_ = std::make_unique<VAD>(config_.end_pointer);
  input_.assign(inputKind_->get_veclen(), 0.0);
  mixture_.assign(mixtureLength, 0.0);
  output_.assign(outputKind_->get_veclen(), 0.0);
  waiting_ = std::make_unique<BlockQueue<double>>(outputKind_->get_veclen(), 64);
  return true;
}

int QIROvad::Initialize(int argc, char** argv) {
  if (!ReadOptionSet(argc, argv, DefaultsText())) return 1;
  ModuleOptionReader read = OptionReader();
  if (!ReadOptions(read, config_) || !DeriveCounts(read) || !Build()) return 1;
  if (!pool_.Make(outputKind_->get_veclen(), kPoolRecords)) return 1;
  streamOpen_ = previousSpeech_ = tofStart_ = false;
  return 0;
}

// The lengths are 0 until Build has made the kinds. Terminate leaves the kinds in place, so the
// lengths can still be asked for afterwards.
void QIROvad::GetDataParam(int* inType, int* inDim, int* outType, int* outDim) const {
  *inType = *outType = record::kTypeFloat;
  *inDim = inputKind_ ? inputKind_->get_veclen() : 0;
  *outDim = outputKind_ ? outputKind_->get_veclen() : 0;
}

// Narrows doubles to the record's floats. The record's `value` sets how many are read, so `vector`
// must hold at least that many; without a record the frame is not put.
void QIROvad::PutFrame(const double* vector) {
  QIRO_Event* record = GetLocalEvent();
  if (record == nullptr) return;
  std::copy(vector, vector + record->value, static_cast<float*>(record->data));
  PutData(record);
}

void QIROvad::PassThrough(const QIRO_Event& record) {
  CopyFrame<float>(record, input_);
  toOutput_->conv(input_.data(), output_.data());
  PutFrame(output_.data());
}

// Reads the power component straight from the input vector and turns "pow" into dB per sample.
// With N = 320, ln N is about 5.77, so a value of 5.77 gives 0 dB and 12.68 gives 30 dB. A "c0"
// component is returned unchanged.
double QIROvad::Power() const {
  if (powerKind_->size() != 1) return 0.0;
  const double value = input_[toPower_->get_index()[0]];
  if ((*powerKind_)[0] != "pow") return value;
  // 10 log10(e^p / N), taken in the log domain so that a large p cannot overflow.
  return 10.0 * (value - logFrameLength_) / std::log(10.0);
}

// Takes one answer from each test at a time, so both always speak of the same frame. Answers of
// one test wait while the other has none, as when the power test is still gathering its first
// noise level.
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

// Marks go out ahead of the frame that causes them: a start before the first speech frame, an end
// before the first non-speech frame. If speech covers frames 29 to 90, the end mark comes before
// frame 91, which is then dropped or sent as "SendSpeechOnly" says.
void QIROvad::Output() {
  while (endPointer_->outnum() > 0 && !waiting_->empty()) {
    const bool speech = endPointer_->out();
    const bool wasSpeech = previousSpeech_;
    bool send = true;
    if (wasSpeech && !speech && tofStart_) {
      // The utterance opened at tof has not met a real onset yet: keep it open.
    } else {
      if (wasSpeech && !speech) PutMark(EPV_END);
      // While the start put at tof still waits for its onset, non-speech frames are sent even with
      // "SendSpeechOnly" on, because they lie inside the open utterance.
      if (!tofStart_ && config_.send_speech_only && !speech) send = false;
      if (!wasSpeech && speech) {
        // The start mark is already out since tof, so the first onset only clears the flag; a
        // second start would leave the marks unpaired.
        if (config_.tof_start_mark && tofStart_) {
          tofStart_ = false;
        } else {
          PutMark(EPV_START);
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
  // Converted straight into the queue's new block, where the vector stays until Output takes its
  // decision.
  toOutput_->conv(input_.data(), waiting_->push_back());
  const double power = Power();
  powerVad_->in(power);
  // Decide settles this candidate through renew_noise once the frame's speech decision is known.
  if (config_.sequential_noise) powerVad_->in_noise(power);
  if (powerVad_->last_is_quiet()) {
    // A frame is speech only when it passes both tests: one already too quiet needs no scoring.
    mixtureVad_->skip();
  } else {
    toMixture_->conv(input_.data(), mixture_.data());
    mixtureVad_->in(mixture_);
  }
  Decide(config_.sequential_noise);
  Output();
}

// A tof on a stream still open closes it with an eof mark alone: frames still waiting are dropped
// undecided, where EndOfStream would flush them.
void QIROvad::TopOfStream() {
  previousSpeech_ = tofStart_ = false;
  if (streamOpen_) {
    PutMark(EPV_EOF);
  } else {
    streamOpen_ = true;
  }
  waiting_->clear();
  powerVad_->reset();
  mixtureVad_->reset();
  PutMark(EPV_TOF);
  if (config_.tof_start_mark) {
    PutMark(EPV_START);
    // Makes Output behave as if an utterance were already running, to match the start mark just
    // put.
    previousSpeech_ = tofStart_ = true;
  }
}

// The flushes follow the path of a frame: the power test first, so that Decide can pass its last
// answers on, then the end-pointer, so that Output can empty the queue. The noise level is no
// longer renewed, as no frame follows.
void QIROvad::EndOfStream() {
  if (!streamOpen_) return;
  powerVad_->flush();
  Decide(false);
  endPointer_->flush();
  Output();
  // tofStart_ covers a stream without an onset: previousSpeech_ has fallen to false by then, yet
  // the start mark from tof still needs its end.
  if (previousSpeech_ || tofStart_) PutMark(EPV_END);
  PutMark(EPV_EOF);
  streamOpen_ = false;
}

void QIROvad::OnData(const QIRO_Event& record) {
  if (config_.vad) {
    Data(record);
  } else {
    PassThrough(record);
  }
}

void QIROvad::OnMark(int type) {
  if (!config_.vad) {
    PassOn(type);
    return;
  }
  if (AnswerStatusRequest(type)) return;
  switch (type) {
    case EPV_TOF:
      TopOfStream();
      break;
    case EPV_EOF:
      EndOfStream();
      break;
    case EPV_CANCEL:
      PutMark(EPV_CANCEL);
      break;
    default:  // start, end, init and anything unknown: the end-pointer sets the marks
      break;
  }
}

// Clearing endPointer_ also makes Built() false. The kinds, the queue and the work vectors stay
// until the module is destroyed or built again.
void QIROvad::Terminate(int /*unused*/) {
  endPointer_.reset();
  mixtureVad_.reset();
  powerVad_.reset();
  toOutput_.reset();
  toMixture_.reset();
  toPower_.reset();
}
