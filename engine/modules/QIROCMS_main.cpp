#include "QIROCMS_main.h"

#include <algorithm>

#include "ModuleEvents.h"
#include "ModuleOptionReader.h"
#include "QIROCMS_cms.h"
#include "QIROoptions.h"
#include "kind.h"

namespace {

const char kModuleName[] = "QIROcms";

// Option defaults, in the order the options are read.
const char kDefaults[] =
    "CepstrumOrder=12\n"
    "Parameter=pow+cep+dpow+dcep\n"
    "CMSType=2pass\n"
    "AttRate=0.9\n"
    "InitMean=\n"
    "Delay=90\n"
    "AverageFrames=0\n";

constexpr int kPoolRecords = 200;
constexpr int kTypeFloat = 2;

bool Rate(double a) { return a >= 0 && a <= 1; }

}  // namespace

QIROcms::QIROcms(QIROevent2* events, QIROoptions* options) : events_(events), options_(options) {}

QIROcms::~QIROcms() = default;

bool QIROcms::ReadOptions() {
  ModuleOptionReader read(*options_, optionsId_, kModuleName);
  std::string parameter;
  if (!read.Int("CepstrumOrder", 1, cepstrumOrder_, kMaxCepstrumOrder) ||
      !read.Value("Parameter", parameter)) {
    return false;
  }
  components_ = KIND::split(parameter);
  veclen_ = 0;
  for (const std::string& name : components_) {
    const int size = KIND::component_size(name, cepstrumOrder_);
    if (size == 0) {
      read.Report("Parameter", "are different");
      return false;
    }
    veclen_ += size;
  }
  if (!read.Value("CMSType", type_)) return false;
  if (type_ != "1pass" && type_ != "2pass" && type_ != "online" && type_ != "average") {
    read.Report("CMSType", "are different");
    return false;
  }
  if (!read.Real("AttRate", Rate, attRate_) || !read.Raw("InitMean", initMean_)) return false;
  if (type_ == "online" && initMean_.empty()) {
    read.Report("InitMean", "is not setting.");
    return false;
  }
  return read.Int("Delay", 0, delay_, kMaxHeldFrames) &&
         read.Int("AverageFrames", 0, averageFrames_, kMaxHeldFrames);
}

bool QIROcms::BuildNormaliser() {
  if (type_ == "2pass") {
    cms_ = std::make_unique<CMS_2PASS>(cepstrumOrder_, components_);
  } else if (type_ == "1pass") {
    cms_ = std::make_unique<CMS_1PASS>(cepstrumOrder_, components_, attRate_);
  } else if (type_ == "average") {
    cms_ = std::make_unique<CMS_AVERAGE>(cepstrumOrder_, components_, averageFrames_);
  } else {
    // A file shorter than the vector is refused here rather than read past its end.
    std::vector<double> mean;
    if (!CMS_read_initmean(initMean_, veclen_, mean)) return false;
    cms_ = std::make_unique<CMS_ONLINE>(cepstrumOrder_, components_, mean, delay_);
  }
  cms_->tof();
  return true;
}

int QIROcms::Initialize(int argc, char** argv) {
  if (!ReadModuleOptions(*options_, argc, argv, kModuleName, kDefaults, &optionsId_)) return 1;
  if (!ReadOptions() || !BuildNormaliser()) return 1;
  vector_.assign(veclen_, 0.0);
  normalised_.assign(veclen_, 0.0);
  return pool_.Make(veclen_, kPoolRecords) ? 0 : 1;
}

void QIROcms::GetDataParam(int* inType, int* inDim, int* outType, int* outDim) const {
  *inType = *outType = kTypeFloat;
  *inDim = *outDim = veclen_;
}

void QIROcms::PutVectors() {
  while (cms_->outnum() > 0) {
    QIRO_Event* record = GetLocalEvent();
    if (record == nullptr) return;
    cms_->out(normalised_.data());
    std::copy(normalised_.begin(), normalised_.end(), static_cast<float*>(record->data));
    events_->PutEvent(QIRO_ADDR_VAD_DATA, EPV_DATA, record);
  }
}

void QIROcms::Execute(int /*address*/, QIRO_Event* event) {
  pool_.Rewind();
  if (!cms_ || event == nullptr) return;  // not initialised, or terminated
  switch (event->value) {
    case EPV_DATA:
      if (const QIRO_Event* record = DataRecord(*event)) {
        CopyFrame<float>(*record, vector_);
        cms_->in(vector_);
        PutVectors();
      }
      break;
    case EPV_END:  // only an end flushes the normaliser, not an eof
      cms_->eof();
      PutVectors();
      break;
    case EPV_TOF:
      cms_->tof();
      break;
  }
  PassOnMark(*events_, QIRO_ADDR_VAD_DATA, event->value);
}

void QIROcms::Terminate(int /*unused*/) { cms_.reset(); }
