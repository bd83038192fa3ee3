#include "QIROMFCC_mfcc.h"

#include <cmath>
#include <stdexcept>

namespace {
// The value of pi the cepstra are defined with.
constexpr double kPi = 3.14159265358979;
}  // namespace

MFCC::MFCC(int ceplen, int fbanklen) : ceplen_(ceplen), fbanklen_(fbanklen) {
  if (ceplen < 0 || fbanklen < 1) throw std::invalid_argument("MFCC: bad cepstrum or bank size");
  scale_ = std::sqrt(2.0 / fbanklen);
  cos_.resize(static_cast<std::size_t>(ceplen) * fbanklen);
  for (int i = 1; i <= ceplen; ++i) {
    for (int j = 1; j <= fbanklen; ++j) {
      cos_[(i - 1) * fbanklen + (j - 1)] = std::cos(i * (kPi / fbanklen) * (j - 0.5));
    }
  }
}

MFCC::MFCC(int ceplen, int fbanklen, int zeropad, int winlen, int shiftlen, int smpfreq,
           double lowcutoff, double highcutoff, double preemp)
    : MFCC(ceplen, fbanklen) {
  fbank_ = std::make_unique<FBANK>(fbanklen, zeropad, winlen, shiftlen, smpfreq, lowcutoff,
                                   highcutoff, preemp);
  frame_.resize(fbanklen + 1);
}

FBANK& MFCC::own_fbank() const {
  if (!fbank_) throw std::logic_error("MFCC: built without a filter bank");
  return *fbank_;
}

void MFCC::in(short const* block) {
  own_fbank().in(block);
  convert_ready_frames();
}

void MFCC::in(const std::vector<short>& block) {
  if (static_cast<int>(block.size()) < own_fbank().get_shiftlen()) {
    throw std::invalid_argument("MFCC::in: block shorter than the frame shift");
  }
  in(block.data());
}

void MFCC::flush() {
  own_fbank().flush();
  convert_ready_frames();
}

void MFCC::convert_ready_frames() {
  while (fbank_->outnum() > 0) {
    fbank_->out(frame_.data());
    in(frame_.data());
  }
}

void MFCC::in(const double* fbank) {
  std::vector<double> v(ceplen_ + 2);
  v[0] = fbank[fbanklen_];
  double sum = 0.0;
  for (int j = 0; j < fbanklen_; ++j) sum += fbank[j];
  v[1] = scale_ * sum;
  for (int i = 1; i <= ceplen_; ++i) {
    const double* basis = &cos_[(i - 1) * fbanklen_];
    double c = 0.0;
    for (int j = 0; j < fbanklen_; ++j) c += fbank[j] * basis[j];
    v[i + 1] = scale_ * c;
  }
  queue_.push_back(std::move(v));
}

void MFCC::in(const std::vector<double>& fbank) {
  if (static_cast<int>(fbank.size()) < fbanklen_ + 1) {
    throw std::invalid_argument("MFCC::in: filter-bank frame too short");
  }
  in(fbank.data());
}

void MFCC::clear() {
  if (fbank_) fbank_->clear();
  queue_.clear();
}

std::vector<double> MFCC::out() {
  if (queue_.empty()) throw std::out_of_range("MFCC::out: no vector ready");
  std::vector<double> v = std::move(queue_.front());
  queue_.pop_front();
  return v;
}
