/*
 * Turns blocks of samples into float feature vectors through a chain of up to three stages.
 * Initialize reads the options, works out from the kind string where each value of the output
 * comes from, and builds the delta stages that kind needs. A data event runs its block through the
 * static analysis and on through the deltas, each stage filling its own queue. out() then takes
 * one vector from each queue in use, so their fronts must belong to the same frame.
 */
#include "QIROMFCC_main.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ModuleEvents.h"
#include "ModuleOptionReader.h"
#include "QIROMFCC_delta.h"
#include "QIROMFCC_mfcc.h"
#include "QIROoptions.h"
#include "RecordLayout.h"
#include "kind.h"

namespace {

const char kModuleName[] = "QIROmfcc";

// The library message for SamplingFrequency has always carried a stray "t".
const OptionMessageQuirks kQuirks = {true, nullptr};

constexpr int kInitialPoolRecords = 2;

// Reads the options in their order (the defaults block follows it).
bool ReadOptions(ModuleOptionReader& read, QIROmfcc::Options& options) {
  // The chain stops at the first refused option, so a bad option set gives one message and leaves
  // the later options unread.
  return ReadFbankOptions(read, options.mfcc.fbank, &options.mfcc.zero_pad_ms) &&
         read.Int("CepstrumOrder", 1, options.mfcc.cepstrum_order, kMaxCepstrumOrder) &&
         read.Int("DeltaCepstrumWindow", 1, options.delta_window, kMaxDeltaWindow) &&
         read.Value("Parameter", options.parameter);
}

bool IsFirstDelta(const std::string& name) {
  return name == "dpow" || name == "dc0" || name == "dcep";
}
bool IsSecondDelta(const std::string& name) {
  return name == "ddpow" || name == "ddc0" || name == "ddcep";
}

}  // namespace

QIROmfcc::QIROmfcc(QIROevent2* events, QIROoptions* options, int outputAddress)
    : PooledModule(events, options, outputAddress, kModuleName) {}

QIROmfcc::~QIROmfcc() = default;

// A second stage is built only together with a first, so testing delta2_ first is enough.
int QIROmfcc::DeltaStages() const { return delta2_ ? 2 : delta1_ ? 1 : 0; }

const std::string& QIROmfcc::DefaultsText() {
  static const std::string text = DefaultsBlock(ReadOptions);
  return text;
}

// Needs the options already read, since it checks sample counts rather than milliseconds: a
// ZeroPadLength equal to FrameLength is a valid number but is refused here.
bool QIROmfcc::DeriveCounts(const ModuleOptionReader& read) {
  if (!CheckFrameCounts(read, config_.mfcc.fbank)) return false;
  // The zero pad must leave room for real samples in the first frame.
  const int zeroPad = config_.mfcc.ZeroPad();
  if (zeroPad < 0 || zeroPad >= config_.mfcc.fbank.WindowSize()) {
    read.OutOfRange("ZeroPadLength");
    return false;
  }
  frameShift_ = config_.mfcc.fbank.WindowShift();
  return true;
}

// Plans the output once so that out() only copies. With order 12, "pow+cep+dpow+dcep" gives the
// pieces {0,0,1}, {0,2,12}, {1,0,1}, {1,2,12} and a dimension of 26.
void QIROmfcc::ReadParameter() {
  const int cepstrumOrder = config_.mfcc.cepstrum_order;
  components_ = KIND::split(config_.parameter);
  outputDimension_ = 0;
  layout_.clear();
  for (const std::string& name : components_) {
    const int size = KIND::component_size(name, cepstrumOrder);
    if (size == 0) {
      // Not fatal: the piece stays in the list and contributes nothing.
      std::fputs("@QIROmfcc_init ERROR : OPTION Parameter are different\n", stderr);
      continue;
    }
    outputDimension_ += size;
    // Its values in a vector [pow, c0, c1 .. cn] of its stage.
    const int stage = IsSecondDelta(name) ? 2 : IsFirstDelta(name) ? 1 : 0;
    // The stage number equals the count of leading "d"s, so it also serves as the length to strip:
    // "ddcep" is stage 2, base "cep", read from index 2.
    const std::string base = name.substr(stage);
    const int from = base == "pow" ? 0 : base == "c0" ? 1 : 2;
    layout_.push_back({stage, from, base == "pow" || base == "c0" ? 1 : cepstrumOrder});
  }
}

int QIROmfcc::Initialize(int argc, char** argv) {
  if (!ReadOptionSet(argc, argv, DefaultsText())) return 1;
  ModuleOptionReader read = OptionReader(kQuirks);
  if (!ReadOptions(read, config_) || !DeriveCounts(read)) return 1;
  ReadParameter();

  mfcc_ = std::make_unique<MFCC>(config_.mfcc);
  block_.assign(frameShift_, 0);
  // A second delta is computed from the first, so "cep+ddcep" needs both stages although no first
  // delta is put out.
  const bool first = std::any_of(components_.begin(), components_.end(), [](const auto& name) {
    return IsFirstDelta(name) || IsSecondDelta(name);
  });
  const bool second = std::any_of(components_.begin(), components_.end(), IsSecondDelta);
  const int cepstrumOrder = config_.mfcc.cepstrum_order;
  const int window = config_.delta_window;
  if (first) delta1_ = std::make_unique<DELTA>(cepstrumOrder + 2, window);
  if (second) delta2_ = std::make_unique<DELTA>(cepstrumOrder + 2, window);
  // Room for the vectors the delta stages hold back, so that the queues never grow once running.
  const int backlog = 2 * (window + 1) * (1 + DeltaStages());
  // Vectors are two longer than the cepstrum order, for pow and c0. A window of 2 with one delta
  // stage gives a backlog of 2 * 3 * 2 = 12.
  static_ = BlockQueue<double>(cepstrumOrder + 2, backlog);
  first_ = BlockQueue<double>(cepstrumOrder + 2, backlog);
  second_ = BlockQueue<double>(cepstrumOrder + 2, backlog);
  return pool_.Make(outputDimension_, kInitialPoolRecords) ? 0 : 1;
}

void QIROmfcc::GetDataParam(int* inType, int* inDim, int* outType, int* outDim) const {
  *inType = record::kTypeShort;
  *inDim = frameShift_;
  *outType = record::kTypeFloat;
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

// Each stage is flushed only after the one before it has handed over its last vectors; flushed
// earlier, a delta stage would end its stream without them.
void QIROmfcc::flush() {
  mfcc_->flush();
  MoveStatic();
  if (delta1_) delta1_->flush();
  MoveFirstDelta();
  if (delta2_) delta2_->flush();
  MoveSecondDelta();
}

// Stages and queues are emptied together, as a vector left in one queue would pair with a
// different frame in the others.
void QIROmfcc::clear() {
  mfcc_->clear();
  if (delta1_) delta1_->clear();
  if (delta2_) delta2_->clear();
  static_.clear();
  first_.clear();
  second_.clear();
}

// The delta queues lag behind the static one, so the shortest queue tells how many vectors are
// complete.
int QIROmfcc::outnum() const {
  int ready = static_.size();
  if (delta1_) ready = std::min(ready, first_.size());
  if (delta2_) ready = std::min(ready, second_.size());
  return ready;
}

void QIROmfcc::out(float* vector) {
  // A null entry is never read: layout_ names a delta stage only for the same names that made
  // Initialize build it.
  const double* stages[3] = {static_.front(), delta1_ ? first_.front() : nullptr,
                             delta2_ ? second_.front() : nullptr};
  for (const Piece& piece : layout_) {
    const double* from = stages[piece.stage] + piece.from;
    for (int i = 0; i < piece.count; ++i) *vector++ = static_cast<float>(from[i]);
  }
  // Every queue in use advances, even one that no piece reads, to keep the fronts on the same
  // frame.
  static_.pop_front();
  if (delta1_) first_.pop_front();
  if (delta2_) second_.pop_front();
}

void QIROmfcc::PutVectors() {
  PutReady([this] { return outnum() > 0; }, [this](float* vector) { out(vector); });
}

void QIROmfcc::OnData(const QIRO_Event& record) {
  in(WholeFrame(record, block_));
  PutVectors();
}

// Nothing is cleared here, so without a tof the next utterance carries on from the state this one
// leaves.
void QIROmfcc::OnEnd() {
  flush();
  PutVectors();
}

void QIROmfcc::OnTof() { clear(); }

// Resetting mfcc_ also makes Built() false.
void QIROmfcc::Terminate(int /*unused*/) {
  mfcc_.reset();
  delta1_.reset();
  delta2_.reset();
}
