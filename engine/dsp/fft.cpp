#include "fft.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "vector_path.h"

namespace {
const double kTwoPi = 6.283185307179586476925286766559;

// Radix-2 stages of half length 2 and up over split arrays; the first stage
// (twiddle 1) is done by the caller. Each butterfly computes exactly what the
// interleaved form did: t = w * b, b = a - t, a = a + t; from half length 4
// on, four butterflies at a time.
KAVREL_INLINE_BODY void stages_body(double* re, double* im, int h, const double* cosines,
                                    const double* sines) {
  if (h > 2) {
    const double* wr = cosines;
    const double* wi = sines;
    for (int start = 0; start < h; start += 4) {
      for (int k = 0; k < 2; ++k) {
        double* a_r = re + start + k;
        double* a_i = im + start + k;
        const double br = a_r[2], bi = a_i[2];
        const double tr = wr[k] * br - wi[k] * bi;
        const double ti = wr[k] * bi + wi[k] * br;
        a_r[2] = *a_r - tr;
        a_i[2] = *a_i - ti;
        *a_r += tr;
        *a_i += ti;
      }
    }
  }
  for (int half_len = 4; half_len < h; half_len *= 2) {
    const double* wr = cosines + (half_len - 2);
    const double* wi = sines + (half_len - 2);
    for (int start = 0; start < h; start += 2 * half_len) {
      double* ar = re + start;
      double* ai = im + start;
      double* br = ar + half_len;
      double* bi = ai + half_len;
      for (int k = 0; k < half_len; k += 4) {
        Double4 war, wai, xar, xai, xbr, xbi;
        load_lanes(&war, wr + k);
        load_lanes(&wai, wi + k);
        load_lanes(&xar, ar + k);
        load_lanes(&xai, ai + k);
        load_lanes(&xbr, br + k);
        load_lanes(&xbi, bi + k);
        const Double4 tr = war * xbr - wai * xbi;
        const Double4 ti = war * xbi + wai * xbr;
        store_lanes(br + k, xar - tr);
        store_lanes(bi + k, xai - ti);
        store_lanes(ar + k, xar + tr);
        store_lanes(ai + k, xai + ti);
      }
    }
  }
}

void stages_plain(double* re, double* im, int h, const double* cosines, const double* sines) {
  stages_body(re, im, h, cosines, sines);
}

#ifdef KAVREL_HAVE_WIDE_PATH
KAVREL_WIDE_TARGET void stages_wide(double* re, double* im, int h, const double* cosines,
                                    const double* sines) {
  stages_body(re, im, h, cosines, sines);
}
#endif

}  // namespace

FFT::FFT(int n) : n_(n), half_(n / 2) {
  if (n < 1 || (n & (n - 1)) != 0) {
    throw std::invalid_argument("FFT: length must be a power of two");
  }
  bitrev_.resize(half_);
  int bits = 0;
  while ((1 << bits) < half_) ++bits;
  for (int i = 0; i < half_; ++i) {
    int r = 0;
    for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
    bitrev_[i] = r;
  }
  for (int k = 0; k < half_ / 2; ++k) {
    twiddle_.push_back(std::cos(kTwoPi * k / half_));
    twiddle_.push_back(std::sin(kTwoPi * k / half_));
  }
  for (int k = 0; k <= half_ / 2; ++k) {
    split_.push_back(std::cos(kTwoPi * k / n_));
    split_.push_back(std::sin(kTwoPi * k / n_));
  }
  for (int half_len = 2; half_len < half_; half_len *= 2) {
    const int stride = half_ / (2 * half_len);
    for (int k = 0; k < half_len; ++k) {
      stage_cos_.push_back(twiddle_[2 * k * stride]);
      stage_sin_.push_back(-twiddle_[2 * k * stride + 1]);
    }
  }
  re_.resize(half_);
  im_.resize(half_);
}

void FFT::forward(double* data) const {
  if (n_ < 2) return;
  const int h = half_;

  // Complex transform of z[j] = x[2j] + i x[2j+1], decimation in time, on
  // split arrays in bit-reversed order.
  double* re = re_.data();
  double* im = im_.data();
  for (int i = 0; i < h; ++i) {
    re[i] = data[2 * bitrev_[i]];
    im[i] = data[2 * bitrev_[i] + 1];
  }
  // First stage, twiddle 1: t = b exactly.
  for (int i = 0; i + 1 < h; i += 2) {
    const double br = re[i + 1], bi = im[i + 1];
    re[i + 1] = re[i] - br;
    im[i + 1] = im[i] - bi;
    re[i] += br;
    im[i] += bi;
  }
#ifdef KAVREL_HAVE_WIDE_PATH
  if (use_wide_path()) {
    stages_wide(re, im, h, stage_cos_.data(), stage_sin_.data());
  } else
#endif
  {
    stages_plain(re, im, h, stage_cos_.data(), stage_sin_.data());
  }

  // Split: with E and O the spectra of the even and odd samples,
  // X[k] = E[k] + W^k O[k] and X[h-k] = conj(E[k] - W^k O[k]), W = e^(-2 pi i / n),
  // read from the split arrays and written interleaved.
  data[0] = re[0] + im[0];
  data[1] = re[0] - im[0];
  for (int k = 1; k <= h / 2; ++k) {
    const int j = h - k;
    const double er = 0.5 * (re[k] + re[j]);
    const double ei = 0.5 * (im[k] - im[j]);
    const double or_ = 0.5 * (im[k] + im[j]);
    const double oi = -0.5 * (re[k] - re[j]);
    const double wr = split_[2 * k];
    const double wi = -split_[2 * k + 1];
    const double tr = wr * or_ - wi * oi;
    const double ti = wr * oi + wi * or_;
    data[2 * k] = er + tr;
    data[2 * k + 1] = ei + ti;
    data[2 * j] = er - tr;
    data[2 * j + 1] = -(ei - ti);
  }
}
