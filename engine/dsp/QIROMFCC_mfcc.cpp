/*
 * Converts filter-bank frames into static vectors. Both in() and flush() pass their work to fbank_
 * and then call convert_ready_frames(), which drains the finished frames, applies the cosine table
 * built in the constructor and writes each result straight into queue_ for out(). The transform
 * has one shared body compiled for a plain and a wide target, chosen at run time for each frame.
 */
#include "QIROMFCC_mfcc.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "vector_path.h"

namespace {
// The value of pi the cepstra are defined with.
constexpr double kPi = 3.14159265358979;

// Used to initialize ceplen_, the first member, so an empty bank is rejected before scale_ divides
// by its size.
int checked_ceplen(int ceplen, int fbanklen) {
  if (ceplen < 0 || fbanklen < 1) throw std::invalid_argument("MFCC: bad cepstrum or bank size");
  return ceplen;
}

// c[i] = scale * sum over channels j in order of fb[j] * basis[j * stride + i],
// four cepstra at a time.
KAVREL_INLINE_BODY void cepstra_body(const double* fb, const double* basis, int stride,
                                     int channels, int count, double scale, double* c) {
  for (int i = 0; i < count; i += 4) {
    Double4 sum = {0.0, 0.0, 0.0, 0.0};
    for (int j = 0; j < channels; ++j) {
      Double4 b;
      // The last load may reach beyond count, which the zero padding of each row allows: for 19
      // cepstra the stride is 20, and the load at i = 16 reads one zero.
      load_lanes(&b, basis + static_cast<std::size_t>(j) * stride + i);
      sum += fb[j] * b;
    }
    sum = scale * sum;
    // The output has no padding, so only lanes below count are written; for 19 cepstra the last
    // group stores three.
    for (int l = 0; l < 4 && i + l < count; ++l) c[i + l] = sum[l];
  }
}

void cepstra_plain(const double* fb, const double* basis, int stride, int channels, int count,
                   double scale, double* c) {
  cepstra_body(fb, basis, stride, channels, count, scale, c);
}
#ifdef KAVREL_HAVE_WIDE_PATH
KAVREL_WIDE_TARGET void cepstra_wide(const double* fb, const double* basis, int stride,
                                     int channels, int count, double scale, double* c) {
  cepstra_body(fb, basis, stride, channels, count, scale, c);
}
#endif
}  // namespace

MFCC::MFCC(const MfccOptions& options)
    : ceplen_(checked_ceplen(options.cepstrum_order, options.fbank.channels)),
      fbanklen_(options.fbank.channels),
      scale_(std::sqrt(2.0 / fbanklen_)),
      stride_((ceplen_ + 3) / 4 * 4),
      cos_(static_cast<std::size_t>(stride_) * fbanklen_, 0.0),
      fbank_(options.fbank, options.ZeroPad()),
      frame_(fbanklen_ + 1),
      queue_(ceplen_ + 2) {
  for (int i = 1; i <= ceplen_; ++i) {
    for (int j = 1; j <= fbanklen_; ++j) {
      // The product is grouped as in the test's reference, which compares for exact equality;
      // regrouping could change the last bits.
      cos_[(j - 1) * stride_ + (i - 1)] = std::cos(i * (kPi / fbanklen_) * (j - 0.5));
    }
  }
}

void MFCC::in(short const* block) {
  fbank_.in(block);
  convert_ready_frames();
}

void MFCC::in(const std::vector<short>& block) {
  if (static_cast<int>(block.size()) < fbank_.get_shiftlen()) {
    throw std::invalid_argument("MFCC::in: block shorter than the frame shift");
  }
  in(block.data());
}

void MFCC::flush() {
  fbank_.flush();
  convert_ready_frames();
}

void MFCC::convert_ready_frames() {
  // One call can find several frames waiting, or none while the first window is still filling.
  while (fbank_.outnum() > 0) {
    fbank_.out(frame_.data());
    const double* fb = frame_.data();
    double* v = queue_.push_back();
    v[0] = fb[fbanklen_];
    double sum = 0.0;
    // c0 is the transform's i = 0 term, where every cosine is 1, so it needs no row in the table.
    for (int j = 0; j < fbanklen_; ++j) sum += fb[j];
    v[1] = scale_ * sum;
#ifdef KAVREL_HAVE_WIDE_PATH
    if (use_wide_path()) {
      cepstra_wide(fb, cos_.data(), stride_, fbanklen_, ceplen_, scale_, v + 2);
      continue;
    }
#endif
    cepstra_plain(fb, cos_.data(), stride_, fbanklen_, ceplen_, scale_, v + 2);
  }
}

void MFCC::clear() {
  fbank_.clear();
  queue_.clear();
}

void MFCC::out(double* v) {
  if (queue_.empty()) throw std::out_of_range("MFCC::out: no vector ready");
  std::copy(queue_.front(), queue_.front() + get_veclen(), v);
  queue_.pop_front();
}
