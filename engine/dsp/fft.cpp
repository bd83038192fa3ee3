#include "fft.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "vector_path.h"

namespace {
const double kTwoPi = 6.283185307179586476925286766559;

// One radix-2 butterfly on four lanes: t = w * b, b = a - t, a = a + t.
KAVREL_INLINE_BODY void butterfly(Double4* ar, Double4* ai, Double4* br, Double4* bi,
                                  const Double4& wr, const Double4& wi) {
  const Double4 tr = wr * *br - wi * *bi;
  const Double4 ti = wr * *bi + wi * *br;
  *br = *ar - tr;
  *bi = *ai - ti;
  *ar = *ar + tr;
  *ai = *ai + ti;
}

// The first two stages (twiddle 1, then half length 2) for half_ >= 16,
// vectorised over four consecutive input points j: the outputs of group g
// (positions 4g .. 4g + 3) come from the points j, j + 2Q, j + Q, j + 3Q,
// Q = h / 4, with g = group[j]. The same operations as one group at a time;
// the four results of each lane are transposed into one store per group.
// The lanes hold the points j, j + 2, j + 1, j + 3: the order in which one
// unpack per 128-bit half separates the real and imaginary parts.
KAVREL_INLINE_BODY void first_stages_body(const double* data, double* re, double* im, int h,
                                          const int* group, double w0r, double w0i, double w1r,
                                          double w1i) {
  const int quarter = h / 4;
  for (int j = 0; j < quarter; j += 4) {
    Double4 r[4], m[4];
    const int from[4] = {j, j + 2 * quarter, j + quarter, j + 3 * quarter};
    for (int q = 0; q < 4; ++q) {
      Double4 lo, hi;
      load_lanes(&lo, data + 2 * from[q]);
      load_lanes(&hi, data + 2 * from[q] + 4);
      r[q] = __builtin_shufflevector(lo, hi, 0, 4, 2, 6);
      m[q] = __builtin_shufflevector(lo, hi, 1, 5, 3, 7);
    }
    for (int q = 0; q < 4; q += 2) {
      const Double4 br = r[q + 1], bi = m[q + 1];
      r[q + 1] = r[q] - br;
      m[q + 1] = m[q] - bi;
      r[q] += br;
      m[q] += bi;
    }
    Double4 out_r[4], out_m[4];
    const double wr[2] = {w0r, w1r}, wi[2] = {w0i, w1i};
    for (int k = 0; k < 2; ++k) {
      const Double4 br = r[k + 2], bi = m[k + 2];
      const Double4 tr = wr[k] * br - wi[k] * bi;
      const Double4 ti = wr[k] * bi + wi[k] * br;
      out_r[k + 2] = r[k] - tr;
      out_m[k + 2] = m[k] - ti;
      out_r[k] = r[k] + tr;
      out_m[k] = m[k] + ti;
    }
    // Transpose: lane l of out[0..3] becomes the group of its point.
    double* const dest[2] = {re, im};
    const Double4* const src[2] = {out_r, out_m};
    for (int part = 0; part < 2; ++part) {
      const Double4* o = src[part];
      const Double4 t0 = __builtin_shufflevector(o[0], o[1], 0, 4, 2, 6);
      const Double4 t1 = __builtin_shufflevector(o[0], o[1], 1, 5, 3, 7);
      const Double4 t2 = __builtin_shufflevector(o[2], o[3], 0, 4, 2, 6);
      const Double4 t3 = __builtin_shufflevector(o[2], o[3], 1, 5, 3, 7);
      store_lanes(dest[part] + 4 * group[j], __builtin_shufflevector(t0, t2, 0, 1, 4, 5));
      store_lanes(dest[part] + 4 * group[j + 2], __builtin_shufflevector(t1, t3, 0, 1, 4, 5));
      store_lanes(dest[part] + 4 * group[j + 1], __builtin_shufflevector(t0, t2, 2, 3, 6, 7));
      store_lanes(dest[part] + 4 * group[j + 3], __builtin_shufflevector(t1, t3, 2, 3, 6, 7));
    }
  }
}

// Multiplies (xr, xi) by the twiddle (wr, wi) in place.
KAVREL_INLINE_BODY void rotate(Double4* xr, Double4* xi, const Double4& wr, const Double4& wi) {
  const Double4 tr = wr * *xr - wi * *xi;
  *xi = wr * *xi + wi * *xr;
  *xr = tr;
}

// The stages of half length 4 and up over split arrays; the first two stages
// are done before. Two stages at a time (half lengths L and 2L) as one
// radix-4 step on the points k, k + L, k + 2L, k + 3L of a block of 4L: with
// W = e^(-2 pi i / 4L), a = x0, b = W^2k x1, c = W^k x2, d = W^3k x3,
//   X0 = (a + b) + (c + d),       X2 = (a + b) - (c + d),
//   X1 = (a - b) - i (c - d),     X3 = (a - b) + i (c - d):
// three twiddles where two radix-2 stages take four, in half the loads and
// stores. A single radix-2 stage first when the count is odd. Four lanes at a
// time. `cosines`, `sines` hold stage M's twiddles e^(-2 pi i k / 2M) at
// offset M - 2 (k < M), `cubes_cos`, `cubes_sin` at the same offset
// e^(-2 pi i 3k / 2M) (k < M/2).
KAVREL_INLINE_BODY void stages_body(double* re, double* im, int h, const double* cosines,
                                    const double* sines, const double* cubes_cos,
                                    const double* cubes_sin) {
  int stages = 0;
  for (int half_len = 4; half_len < h; half_len *= 2) ++stages;
  int half_len = 4;
  if (stages % 2 == 1) {
    const double* wr = cosines + (half_len - 2);
    const double* wi = sines + (half_len - 2);
    for (int start = 0; start < h; start += 2 * half_len) {
      double* ar = re + start;
      double* ai = im + start;
      for (int k = 0; k < half_len; k += 4) {
        Double4 war, wai, xar, xai, xbr, xbi;
        load_lanes(&war, wr + k);
        load_lanes(&wai, wi + k);
        load_lanes(&xar, ar + k);
        load_lanes(&xai, ai + k);
        load_lanes(&xbr, ar + half_len + k);
        load_lanes(&xbi, ai + half_len + k);
        butterfly(&xar, &xai, &xbr, &xbi, war, wai);
        store_lanes(ar + half_len + k, xbr);
        store_lanes(ai + half_len + k, xbi);
        store_lanes(ar + k, xar);
        store_lanes(ai + k, xai);
      }
    }
    half_len *= 2;
  }
  for (; half_len < h; half_len *= 4) {
    const int l = half_len;
    const double* w2r = cosines + (l - 2);  // W^2k
    const double* w2i = sines + (l - 2);
    const double* w1r = cosines + (2 * l - 2);  // W^k
    const double* w1i = sines + (2 * l - 2);
    const double* w3r = cubes_cos + (2 * l - 2);  // W^3k
    const double* w3i = cubes_sin + (2 * l - 2);
    for (int start = 0; start < h; start += 4 * l) {
      double* pr = re + start;
      double* pi = im + start;
      for (int k = 0; k < l; k += 4) {
        Double4 ar, ai, br, bi, cr, ci, dr, di, wr, wi;
        load_lanes(&ar, pr + k);
        load_lanes(&ai, pi + k);
        load_lanes(&br, pr + k + l);
        load_lanes(&bi, pi + k + l);
        load_lanes(&cr, pr + k + 2 * l);
        load_lanes(&ci, pi + k + 2 * l);
        load_lanes(&dr, pr + k + 3 * l);
        load_lanes(&di, pi + k + 3 * l);
        load_lanes(&wr, w2r + k);
        load_lanes(&wi, w2i + k);
        rotate(&br, &bi, wr, wi);
        load_lanes(&wr, w1r + k);
        load_lanes(&wi, w1i + k);
        rotate(&cr, &ci, wr, wi);
        load_lanes(&wr, w3r + k);
        load_lanes(&wi, w3i + k);
        rotate(&dr, &di, wr, wi);
        const Double4 s0r = ar + br, s0i = ai + bi, s1r = ar - br, s1i = ai - bi;
        const Double4 s2r = cr + dr, s2i = ci + di, s3r = cr - dr, s3i = ci - di;
        store_lanes(pr + k, s0r + s2r);
        store_lanes(pi + k, s0i + s2i);
        store_lanes(pr + k + 2 * l, s0r - s2r);
        store_lanes(pi + k + 2 * l, s0i - s2i);
        store_lanes(pr + k + l, s1r + s3i);
        store_lanes(pi + k + l, s1i - s3r);
        store_lanes(pr + k + 3 * l, s1r - s3i);
        store_lanes(pi + k + 3 * l, s1i + s3r);
      }
    }
  }
}

// The split step for 0 < k <= h/2, j = h - k: with E and O the spectra of
// the even and odd samples, X[k] = E[k] + W^k O[k] and
// X[j] = conj(E[k] - W^k O[k]), W = e^(-2 pi i / n). For k below h/2 four at
// a time (their j never meet their k), the values of j read in reverse lane
// order. `wr` and `wi` hold cos and -sin of 2 pi k / n. `put(k, j, a, b, c, d)`
// receives X[k] = a + ib and X[j] = c + id, as vectors of four or as single
// values.
template <typename Put>
KAVREL_INLINE_BODY void split_body(const double* re, const double* im, int h, const double* wr,
                                   const double* wi, Put put) {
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
    put(k, er + tr, ei + ti, er - tr, -(ei - ti));
  }
  for (; k <= h / 2; ++k) {
    const int j = h - k;
    const double er = 0.5 * (re[k] + re[j]);
    const double ei = 0.5 * (im[k] - im[j]);
    const double or_ = 0.5 * (im[k] + im[j]);
    const double oi = -0.5 * (re[k] - re[j]);
    const double tr = wr[k] * or_ - wi[k] * oi;
    const double ti = wr[k] * oi + wi[k] * or_;
    put(k, er + tr, ei + ti, er - tr, -(ei - ti));
  }
}

// Interleaved spectrum, as forward describes it.
struct PutSpectrum {
  double* data;
  int h;
  KAVREL_INLINE_BODY void operator()(int k, const Double4& a, const Double4& b, const Double4& c,
                                     const Double4& d) const {
    for (int l = 0; l < 4; ++l) {
      data[2 * (k + l)] = a[l];
      data[2 * (k + l) + 1] = b[l];
      data[2 * (h - k - l)] = c[l];
      data[2 * (h - k - l) + 1] = d[l];
    }
  }
  KAVREL_INLINE_BODY void operator()(int k, double a, double b, double c, double d) const {
    data[2 * k] = a;
    data[2 * k + 1] = b;
    data[2 * (h - k)] = c;
    data[2 * (h - k) + 1] = d;
  }
};

// Squared magnitudes re^2 + im^2, those of j stored in reverse lane order.
struct PutPower {
  double* power;
  int h;
  KAVREL_INLINE_BODY void operator()(int k, const Double4& a, const Double4& b, const Double4& c,
                                     const Double4& d) const {
    const Double4 pj = c * c + d * d;
    store_lanes(power + k, a * a + b * b);
    store_lanes(power + h - k - 3, Double4{pj[3], pj[2], pj[1], pj[0]});
  }
  KAVREL_INLINE_BODY void operator()(int k, double a, double b, double c, double d) const {
    power[k] = a * a + b * b;
    power[h - k] = c * c + d * d;
  }
};

void first_stages_plain(const double* data, double* re, double* im, int h, const int* group,
                        double w0r, double w0i, double w1r, double w1i) {
  first_stages_body(data, re, im, h, group, w0r, w0i, w1r, w1i);
}
void stages_plain(double* re, double* im, int h, const double* cosines, const double* sines,
                  const double* cubes_cos, const double* cubes_sin) {
  stages_body(re, im, h, cosines, sines, cubes_cos, cubes_sin);
}
void split_plain(const double* re, const double* im, int h, const double* wr, const double* wi,
                 double* data) {
  split_body(re, im, h, wr, wi, PutSpectrum{data, h});
}
void power_plain(const double* re, const double* im, int h, const double* wr, const double* wi,
                 double* power) {
  split_body(re, im, h, wr, wi, PutPower{power, h});
}

#ifdef KAVREL_HAVE_WIDE_PATH
KAVREL_WIDE_TARGET void first_stages_wide(const double* data, double* re, double* im, int h,
                                          const int* group, double w0r, double w0i, double w1r,
                                          double w1i) {
  first_stages_body(data, re, im, h, group, w0r, w0i, w1r, w1i);
}
KAVREL_WIDE_TARGET void stages_wide(double* re, double* im, int h, const double* cosines,
                                    const double* sines, const double* cubes_cos,
                                    const double* cubes_sin) {
  stages_body(re, im, h, cosines, sines, cubes_cos, cubes_sin);
}
KAVREL_WIDE_TARGET void split_wide(const double* re, const double* im, int h, const double* wr,
                                   const double* wi, double* data) {
  split_body(re, im, h, wr, wi, PutSpectrum{data, h});
}
KAVREL_WIDE_TARGET void power_wide(const double* re, const double* im, int h, const double* wr,
                                   const double* wi, double* power) {
  split_body(re, im, h, wr, wi, PutPower{power, h});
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
  if (half_ >= 16) {
    for (int j = 0; j < half_ / 4; ++j) group_.push_back(bitrev_[4 * j]);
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
      // The cube of the same twiddle, taken from the full circle.
      const double cube = kTwoPi * ((3L * k * stride) % half_) / half_;
      cube_cos_.push_back(k < half_len / 2 ? std::cos(cube) : 0.0);
      cube_sin_.push_back(k < half_len / 2 ? -std::sin(cube) : 0.0);
    }
  }
  re_.resize(half_);
  im_.resize(half_);
}

void FFT::transform(const double* data) const {
  const int h = half_;
  const bool wide = use_wide_path();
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
    return;
  }
  const double w0r = stage_cos_[0], w0i = stage_sin_[0];
  const double w1r = stage_cos_[1], w1i = stage_sin_[1];
  if (h >= 16) {
#ifdef KAVREL_HAVE_WIDE_PATH
    if (wide) {
      first_stages_wide(data, re, im, h, group_.data(), w0r, w0i, w1r, w1i);
    } else
#endif
    {
      first_stages_plain(data, re, im, h, group_.data(), w0r, w0i, w1r, w1i);
    }
  } else {
    // Four values at a time, taken in bit-reversed order, through the first
    // two stages: twiddle 1 (t = b exactly), then half length 2.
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
  if (wide) {
    stages_wide(re, im, h, stage_cos_.data(), stage_sin_.data(), cube_cos_.data(),
                cube_sin_.data());
  } else
#endif
  {
    stages_plain(re, im, h, stage_cos_.data(), stage_sin_.data(), cube_cos_.data(),
                 cube_sin_.data());
  }
}

void FFT::forward(double* data) const {
  if (n_ < 2) return;
  transform(data);
  const double* re = re_.data();
  const double* im = im_.data();
  const int h = half_;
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

void FFT::power(const double* data, double* power) const {
  if (n_ < 2) {
    power[0] = data[0] * data[0];
    return;
  }
  transform(data);
  const double* re = re_.data();
  const double* im = im_.data();
  const int h = half_;
  const double x0 = re[0] + im[0];
  power[0] = x0 * x0;
#ifdef KAVREL_HAVE_WIDE_PATH
  if (use_wide_path()) {
    power_wide(re, im, h, split_cos_.data(), split_sin_.data(), power);
    return;
  }
#endif
  power_plain(re, im, h, split_cos_.data(), split_sin_.data(), power);
}
