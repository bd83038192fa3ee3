/*
 * Normalises feature vectors frame by frame through a CMS object that decides when a result is
 * ready. Initialize must succeed first: it reads and checks the options, builds the normaliser and
 * sizes the buffers and pool from its vector length. A data event then copies a frame in and puts
 * whatever is ready, while an end makes the normaliser release what it still holds.
 */
#include "QIROCMS_main.h"

#include <algorithm>

#include "ModuleEvents.h"
#include "ModuleOptionReader.h"
#include "QIROCMS_cms.h"
#include "QIROoptions.h"
#include "RecordLayout.h"
#include "kind.h"

namespace {

const char kModuleName[] = "QIROcms";

constexpr int kPoolRecords = 200;

// NaN fails both comparisons, so it is refused like 1.5 or -0.1.
bool Rate(double a) { return a >= 0 && a <= 1; }

// Reads the options in their order (the defaults block follows it).
bool ReadOptions(ModuleOptionReader& read, CmsOptions& options) {
  if (!read.Int("CepstrumOrder", 1, options.cepstrum_order, kMaxCepstrumOrder) ||
      !read.Value("Parameter", options.parameter)) {
    return false;
  }
  // A component's size depends on CepstrumOrder, so that option has to be read before this check;
  // a size of 0 marks a name to refuse, such as foo in pow+foo.
  for (const std::string& name : KIND::split(options.parameter)) {
    if (KIND::component_size(name, options.cepstrum_order) == 0) {
      read.Report("Parameter", "are different");
      return false;
    }
  }
  // Being a reference, it shows the checks below the value that the next line reads.
  const std::string& type = options.type;
  if (!read.Value("CMSType", options.type)) return false;
  if (type != "1pass" && type != "2pass" && type != "online" && type != "average") {
    read.Report("CMSType", "are different");
    return false;
  }
  if (!read.Real("AttRate", Rate, options.att_rate) || !read.Raw("InitMean", options.init_mean)) {
    return false;
  }
  if (type == "online" && options.init_mean.empty()) {
    read.Report("InitMean", "is not setting.");
    return false;
  }
  return read.Int("Delay", 0, options.delay, kMaxHeldFrames) &&
         read.Int("AverageFrames", 0, options.average_frames, kMaxHeldFrames);
}

}  // namespace

QIROcms::QIROcms(QIROevent2* events, QIROoptions* options, int outputAddress)
    : PooledModule(events, options, outputAddress, kModuleName) {}

const std::string& QIROcms::DefaultsText() {
  static const std::string text = DefaultsBlock(ReadOptions);
  return text;
}

int QIROcms::Initialize(int argc, char** argv) {
  if (!ReadOptionSet(argc, argv, DefaultsText())) return 1;
  ModuleOptionReader read = OptionReader();
  if (!ReadOptions(read, config_)) return 1;
  cms_ = CMS_make(config_);
  if (!cms_) return 1;
  // Starts the first stream here, so frames may come without a tof mark before them.
  cms_->tof();
  veclen_ = cms_->get_veclen();
  vector_.assign(veclen_, 0.0);
  normalised_.assign(veclen_, 0.0);
  return pool_.Make(veclen_, kPoolRecords) ? 0 : 1;
}

void QIROcms::GetDataParam(int* inType, int* inDim, int* outType, int* outDim) const {
  *inType = *outType = record::kTypeFloat;
  *inDim = *outDim = veclen_;
}

void QIROcms::PutVectors() {
  PutReady([this] { return cms_->outnum() > 0; },
           [this](float* vector) {
             // The normaliser works in doubles and the record holds floats, so the result passes
             // through normalised_ and is narrowed by the copy.
             cms_->out(normalised_.data());
             std::copy(normalised_.begin(), normalised_.end(), vector);
           });
}

void QIROcms::OnData(const QIRO_Event& record) {
  CopyFrame<float>(record, vector_);
  cms_->in(vector_);
  PutVectors();
}

void QIROcms::OnEnd() {
  cms_->eof();
  PutVectors();
}

void QIROcms::OnTof() { cms_->tof(); }

// With cms_ null, Built() is false and Execute ignores events until Initialize runs again.
void QIROcms::Terminate(int /*unused*/) { cms_.reset(); }
