#include "fft.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace {
const double kTwoPi = 6.283185307179586476925286766559;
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
}

void FFT::forward(double* data) const {
  if (n_ < 2) return;
  const int h = half_;

  // Complex transform of z[j] = x[2j] + i x[2j+1], decimation in time.
  for (int i = 0; i < h; ++i) {
    const int r = bitrev_[i];
    if (r > i) {
      std::swap(data[2 * i], data[2 * r]);
      std::swap(data[2 * i + 1], data[2 * r + 1]);
    }
  }
  for (int len = 2; len <= h; len *= 2) {
    const int half_len = len / 2;
    const int stride = h / len;
    for (int start = 0; start < h; start += len) {
      for (int k = 0; k < half_len; ++k) {
        const double wr = twiddle_[2 * k * stride];
        const double wi = -twiddle_[2 * k * stride + 1];
        double* a = data + 2 * (start + k);
        double* b = data + 2 * (start + k + half_len);
        const double tr = wr * b[0] - wi * b[1];
        const double ti = wr * b[1] + wi * b[0];
        b[0] = a[0] - tr;
        b[1] = a[1] - ti;
        a[0] += tr;
        a[1] += ti;
      }
    }
  }

  // Split: with E and O the spectra of the even and odd samples,
  // X[k] = E[k] + W^k O[k] and X[h-k] = conj(E[k] - W^k O[k]), W = e^(-2 pi i / n).
  const double z0r = data[0];
  const double z0i = data[1];
  data[0] = z0r + z0i;
  data[1] = z0r - z0i;
  for (int k = 1; k <= h / 2; ++k) {
    double* p = data + 2 * k;
    double* q = data + 2 * (h - k);
    const double er = 0.5 * (p[0] + q[0]);
    const double ei = 0.5 * (p[1] - q[1]);
    const double or_ = 0.5 * (p[1] + q[1]);
    const double oi = -0.5 * (p[0] - q[0]);
    const double wr = split_[2 * k];
    const double wi = -split_[2 * k + 1];
    const double tr = wr * or_ - wi * oi;
    const double ti = wr * oi + wi * or_;
    p[0] = er + tr;
    p[1] = ei + ti;
    q[0] = er - tr;
    q[1] = -(ei - ti);
  }
}
