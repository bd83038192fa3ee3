#include "fft.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "vector_path.h"

namespace {
const double kTwoPi = 6.283185307179586476925286766559;

// Radix-2 stages of half length 4 and up over split arrays; the first two
// stages are done by the caller. Each butterfly computes exactly what the
// interleaved form did: t = w * b, b = a - t, a = a + t; four butterflies at
// a time.
KAVREL_INLINE_BODY void stages_body(double* re, double* im, int h, const double* cosines,
                                    const double* sines) {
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

// The split step for 0 < k <= h/2, j = h - k, as FFT::forward describes it;
// for k below h/2 four at a time (their j never meet their k), the values
// of j read and written in reverse lane order. `wr` and `wi` hold cos and
// -sin of 2 pi k / n.
KAVREL_INLINE_BODY void split_body(const double* re, const double* im, int h, const double* wr,
                                   const double* wi, double* data) {
  int k = 1;
  for (; k + 4 <= h / 2; k += 4) {
    const int j = h - k - 3;  // the lowest of the four j
    Double4 rk, ik, rj, ij, cw, sw;
    load_lanes(&rk, re + k);
    load_lanes(&ik, im + k);
    load_lanes(&rj, re + j);
    load_lanes(&ij, im + j);
    load_lanes(&cw, wr + k);
    load_lanes(&sw, wi + k);
    const Double4 rjr = {rj[3], rj[2], rj[1], rj[0]};
    const Double4 ijr = {ij[3], ij[2], ij[1], ij[0]};
    const Double4 er = 0.5 * (rk + rjr);
    const Double4 ei = 0.5 * (ik - ijr);
    const Double4 or_ = 0.5 * (ik + ijr);
    const Double4 oi = -0.5 * (rk - rjr);
    const Double4 tr = cw * or_ - sw * oi;
    const Double4 ti = cw * oi + sw * or_;
    const Double4 a = er + tr, b = ei + ti, c = er - tr, d = -(ei - ti);
    for (int l = 0; l < 4; ++l) {
      data[2 * (k + l)] = a[l];
      data[2 * (k + l) + 1] = b[l];
      data[2 * (h - k - l)] = c[l];
      data[2 * (h - k - l) + 1] = d[l];
    }
  }
  for (; k <= h / 2; ++k) {
    const int j = h - k;
    const double er = 0.5 * (re[k] + re[j]);
    const double ei = 0.5 * (im[k] - im[j]);
    const double or_ = 0.5 * (im[k] + im[j]);
    const double oi = -0.5 * (re[k] - re[j]);
    const double tr = wr[k] * or_ - wi[k] * oi;
    const double ti = wr[k] * oi + wi[k] * or_;
    data[2 * k] = er + tr;
    data[2 * k + 1] = ei + ti;
    data[2 * j] = er - tr;
    data[2 * j + 1] = -(ei - ti);
  }
}

void split_plain(const double* re, const double* im, int h, const double* wr, const double* wi,
                 double* data) {
  split_body(re, im, h, wr, wi, data);
}

#ifdef KAVREL_HAVE_WIDE_PATH
KAVREL_WIDE_TARGET void split_wide(const double* re, const double* im, int h, const double* wr,
                                   const double* wi, double* data) {
  split_body(re, im, h, wr, wi, data);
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
    split_cos_.push_back(split_[2 * k]);
    split_sin_.push_back(-split_[2 * k + 1]);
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
  if (h < 4) {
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
  } else {
    // Four values at a time, taken in bit-reversed order, through the first
    // two stages: twiddle 1 (t = b exactly), then half length 2.
    const double w0r = stage_cos_[0], w0i = stage_sin_[0];
    const double w1r = stage_cos_[1], w1i = stage_sin_[1];
    for (int start = 0; start < h; start += 4) {
      double r[4], m[4];
      for (int q = 0; q < 4; ++q) {
        r[q] = data[2 * bitrev_[start + q]];
        m[q] = data[2 * bitrev_[start + q] + 1];
      }
      for (int q = 0; q < 4; q += 2) {
        const double br = r[q + 1], bi = m[q + 1];
        r[q + 1] = r[q] - br;
        m[q + 1] = m[q] - bi;
        r[q] += br;
        m[q] += bi;
      }
      const double wr[2] = {w0r, w1r}, wi[2] = {w0i, w1i};
      for (int k = 0; k < 2; ++k) {
        const double br = r[k + 2], bi = m[k + 2];
        const double tr = wr[k] * br - wi[k] * bi;
        const double ti = wr[k] * bi + wi[k] * br;
        re[start + k + 2] = r[k] - tr;
        im[start + k + 2] = m[k] - ti;
        re[start + k] = r[k] + tr;
        im[start + k] = m[k] + ti;
      }
    }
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
#ifdef KAVREL_HAVE_WIDE_PATH
  if (use_wide_path()) {
    split_wide(re, im, h, split_cos_.data(), split_sin_.data(), data);
  } else
#endif
  {
    split_plain(re, im, h, split_cos_.data(), split_sin_.data(), data);
  }
}
