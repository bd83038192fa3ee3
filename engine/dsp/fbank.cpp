#include "fbank.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

#include "fast_math.h"
#include "vector_path.h"

namespace {

// 2*pi as the window has always been built with.
const double kTwoPi = 6.28318530717959;
// Energy of a silent frame, so that its logarithm stays finite.
const double kEnergyFloor = 9.313225746154785e-10;  // 2^-30

double mel(double hz) { return 1127.0 * std::log(1.0 + hz / 700.0); }

// Checks the lengths before any table is sized from them.
int checked_fftlen(int zeropad, int winlen, int shiftlen, int smpfreq) {
  if (winlen < 1 || winlen > (1 << 30)) {
    throw std::invalid_argument("FBANK: frame length must be between 1 and 2^30 samples");
  }
  if (shiftlen < 1) throw std::invalid_argument("FBANK: frame shift must be at least 1 sample");
  if (smpfreq < 1) throw std::invalid_argument("FBANK: sampling frequency must be at least 1 Hz");
  // A pad outside [0, winlen) would place the fill index outside the buffer.
  if (zeropad < 0 || zeropad >= winlen) {
    throw std::invalid_argument("FBANK: zero pad must be at least 0 and below the frame length");
  }
  int n = 1;
  while (n < winlen) n *= 2;
  return n;
}

// B = u + S * ceil((W - u) / S): the shortest buffer holding a frame whose
// end falls on a block boundary.
int buffer_length(int zeropad, int winlen, int shiftlen) {
  const int span = winlen - zeropad;
  return zeropad + shiftlen * ((span + shiftlen - 1) / shiftlen);
}

// Pre-emphasis and window: y[i] = (x[i] - p x[i-1]) w[i] for 0 <= i < count,
// x[-1] taken as x[0]; returns the sum of y[i]^2 when `energy` is set, in
// eight interleaved partial sums (an in-order sum would be one chain of
// dependent additions as long as the frame), else 0.
KAVREL_INLINE_BODY double window_body(const short* x, int count, double p, const double* w,
                                      double* y, bool energy) {
  y[0] = x[0] * (1.0 - p) * w[0];
  for (int i = 1; i < count; ++i) y[i] = (x[i] - p * x[i - 1]) * w[i];
  if (!energy) return 0.0;
  Double4 a = {0.0, 0.0, 0.0, 0.0}, b = a;
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    Double4 u, v;
    load_lanes(&u, y + i);
    load_lanes(&v, y + i + 4);
    a += u * u;
    b += v * v;
  }
  const Double4 s = a + b;
  double sum = (s[0] + s[1]) + (s[2] + s[3]);
  for (; i < count; ++i) sum += y[i] * y[i];
  return sum;
}

// Each bin's magnitude, the root of its power, to single precision (the
// channel sums' logarithms need no more).
KAVREL_INLINE_BODY void roots_body(const double* power, int count, double* magnitude) {
  for (int k = 0; k < count; ++k) magnitude[k] = std::sqrt(static_cast<float>(power[k]));
}

// One channel's four partial sums: lane l adds the products of bins l, l + 4, ...
KAVREL_INLINE_BODY void channel_lanes(const double* magnitude, const double* weights,
                                      const FbankChannelSum& sum, Double4* out) {
  const double* v = magnitude + sum.start;
  const double* w = weights + sum.offset;
  Double4 lanes = {0.0, 0.0, 0.0, 0.0};
  for (int k = 0; k < sum.length; k += 4) {
    Double4 a, b;
    load_lanes(&a, v + k);
    load_lanes(&b, w + k);
    lanes += a * b;
  }
  *out = lanes;
}

// Each channel's weighted sum of magnitudes, four bins at a time (see
// FbankChannelSum), its lanes added as (l0 + l1) + (l2 + l3); the channels'
// sums do not wait on one another. Four channels' lanes are added together,
// transposed in pairs, in one store.
KAVREL_INLINE_BODY void sums_body(const double* magnitude, const double* weights,
                                  const FbankChannelSum* sums, int channels, double* frame) {
  int c = 0;
  for (; c + 4 <= channels; c += 4) {
    Double4 s0, s1, s2, s3;
    channel_lanes(magnitude, weights, sums[c], &s0);
    channel_lanes(magnitude, weights, sums[c + 1], &s1);
    channel_lanes(magnitude, weights, sums[c + 2], &s2);
    channel_lanes(magnitude, weights, sums[c + 3], &s3);
    // Lane pairs (l0 + l1, l2 + l3) of channels c, c + 1, then of c + 2, c + 3.
    const Double4 p01 =
        __builtin_shufflevector(s0, s1, 0, 4, 2, 6) + __builtin_shufflevector(s0, s1, 1, 5, 3, 7);
    const Double4 p23 =
        __builtin_shufflevector(s2, s3, 0, 4, 2, 6) + __builtin_shufflevector(s2, s3, 1, 5, 3, 7);
    store_lanes(frame + c, __builtin_shufflevector(p01, p23, 0, 1, 4, 5) +
                               __builtin_shufflevector(p01, p23, 2, 3, 6, 7));
  }
  for (; c < channels; ++c) {
    Double4 s;
    channel_lanes(magnitude, weights, sums[c], &s);
    frame[c] = (s[0] + s[1]) + (s[2] + s[3]);
  }
}

double window_plain(const short* x, int count, double p, const double* w, double* y,
                    bool energy) {
  return window_body(x, count, p, w, y, energy);
}
void roots_plain(const double* power, int count, double* magnitude) {
  roots_body(power, count, magnitude);
}
void sums_plain(const double* magnitude, const double* weights, const FbankChannelSum* sums,
                int channels, double* frame) {
  sums_body(magnitude, weights, sums, channels, frame);
}
#ifdef KAVREL_HAVE_WIDE_PATH
KAVREL_WIDE_TARGET double window_wide(const short* x, int count, double p, const double* w,
                                      double* y, bool energy) {
  return window_body(x, count, p, w, y, energy);
}
KAVREL_WIDE_TARGET void roots_wide(const double* power, int count, double* magnitude) {
  roots_body(power, count, magnitude);
}
KAVREL_WIDE_TARGET void sums_wide(const double* magnitude, const double* weights,
                                  const FbankChannelSum* sums, int channels, double* frame) {
  sums_body(magnitude, weights, sums, channels, frame);
}
#endif

}  // namespace

FBANK::FBANK(const FbankOptions& options, int zeropad)
    : channels_(options.channels),
      winlen_(options.WindowSize()),
      shiftlen_(options.WindowShift()),
      fftlen_(checked_fftlen(zeropad, winlen_, shiftlen_, options.sampling_frequency)),
      smpfreq_(options.sampling_frequency),
      lowcutoff_(options.low_cutoff),
      highcutoff_(options.high_cutoff),
      preemp_(options.preemphasis),
      window_(winlen_),
      binmap_(fftlen_ / 2, -1),
      binweight_(fftlen_ / 2, 0.0),
      buffer_(buffer_length(zeropad, winlen_, shiftlen_), 0),
      fill_(zeropad),
      zeropad_(zeropad),
      frames_(channels_ + 1),
      fft_(fftlen_),
      channel_sums_(channels_),
      spectrum_(fftlen_),
      power_(fftlen_ / 2),
      magnitude_(fftlen_ / 2 + 3, 0.0),
      zero_block_(shiftlen_, 0) {
  for (int i = 0; i < winlen_; ++i) {
    // A one-sample window keeps the first Hamming value instead of 0/0.
    const double angle = winlen_ > 1 ? i * kTwoPi / (winlen_ - 1) : 0.0;
    window_[i] = 0.54 - 0.46 * std::cos(angle);
  }

  const double mlo = mel(lowcutoff_);
  const double mhi = mel(highcutoff_);
  std::vector<double> centre(channels_ + 1);
  for (int i = 0; i <= channels_; ++i) {
    centre[i] = mlo + (mhi - mlo) * (i + 1) / (channels_ + 1);
  }

  const int half = fftlen_ / 2;
  // Bin limits truncate toward zero; clamped in floating point first so that
  // absurd cut-offs cannot overflow the conversion.
  const double klo = fftlen_ * lowcutoff_ / smpfreq_ + 1.5;
  klo_ = !(klo >= 1.0) ? 1 : klo >= INT_MAX ? INT_MAX : static_cast<int>(klo);
  const double khi = fftlen_ * highcutoff_ / smpfreq_ - 0.5;
  khi_ = khi >= half ? half - 1 : !(khi > INT_MIN) ? INT_MIN : static_cast<int>(khi);

  int j = 0;
  for (int k = 0; k < half; ++k) {
    if (k < klo_ || k > khi_) continue;
    const double m = 1127.0 * std::log(1.0 + k * static_cast<double>(smpfreq_) / (fftlen_ * 700.0));
    while (j <= channels_ && centre[j] < m) ++j;
    if (j > channels_) break;  // above the last edge: no channel takes it
    binmap_[k] = j;
    const double lower = j > 0 ? centre[j - 1] : mlo;
    binweight_[k] = (centre[j] - m) / (centre[j] - lower);
  }
  // Bins map to channels in ascending order: the bins whose upper channel is
  // c are one run [begin[c], end[c]), followed by those of c + 1.
  std::vector<int> begin(channels_ + 1, 0), end(channels_ + 1, 0);
  for (int k = half - 1; k >= 0; --k) {
    const int c = binmap_[k];
    if (c < 0) continue;
    if (end[c] == 0) end[c] = k + 1;
    begin[c] = k;
  }
  for (int c = 0; c < channels_; ++c) {
    int first = -1, last = -1;
    if (end[c] > begin[c]) first = begin[c], last = end[c];
    if (end[c + 1] > begin[c + 1]) {
      if (first < 0) first = begin[c + 1];
      last = end[c + 1];
    }
    if (first < 0) continue;  // no bin: the sum stays 0
    const int length = (last - first + 3) / 4 * 4;
    channel_sums_[c] = {first, static_cast<int>(weights_.size()), length};
    for (int k = first; k < first + length; ++k) {
      const int upper = k < last ? binmap_[k] : -1;
      weights_.push_back(upper == c ? 1.0 - binweight_[k] : upper == c + 1 ? binweight_[k] : 0.0);
    }
  }
}

void FBANK::in(short const* block) {
  ++pending_;
  const int length = static_cast<int>(buffer_.size());
  if (fill_ == length) {
    std::copy(buffer_.begin() + shiftlen_, buffer_.end(), buffer_.begin());
    fill_ = length - shiftlen_;
  }
  std::copy(block, block + shiftlen_, buffer_.begin() + fill_);
  fill_ += shiftlen_;
  if (fill_ == length) {
    compute_frame();
    --pending_;
  }
}

void FBANK::in(const std::vector<short>& block) {
  if (static_cast<int>(block.size()) < shiftlen_) {
    throw std::invalid_argument("FBANK: block shorter than the frame shift");
  }
  in(block.data());
}

void FBANK::compute_frame() {
  double* y = spectrum_.data();
  const bool wide = use_wide_path();
  double energy = 0.0;
#ifdef KAVREL_HAVE_WIDE_PATH
  if (wide) {
    energy = window_wide(buffer_.data(), winlen_, preemp_, window_.data(), y, energy_);
  } else
#endif
  {
    energy = window_plain(buffer_.data(), winlen_, preemp_, window_.data(), y, energy_);
  }
  // y[winlen_ ..] stays as the constructor left it, zeros: nothing writes there.
  double* frame = frames_.push_back();
  std::fill(frame, frame + channels_, 0.0);
  frame[channels_] = 0.0;
  if (energy_) {
    if (energy == 0.0) energy = kEnergyFloor;
    frame[channels_] = std::log(energy);
  }

  if (fftlen_ > 3) {
    fft_.power(y, power_.data());
#ifdef KAVREL_HAVE_WIDE_PATH
    if (wide) {
      roots_wide(power_.data(), fftlen_ / 2, magnitude_.data());
      sums_wide(magnitude_.data(), weights_.data(), channel_sums_.data(), channels_, frame);
    } else
#endif
    {
      roots_plain(power_.data(), fftlen_ / 2, magnitude_.data());
      sums_plain(magnitude_.data(), weights_.data(), channel_sums_.data(), channels_, frame);
    }
  }
  // Sums below 1 would give negative logarithms that mean nothing here.
  for (int j = 0; j < channels_; ++j) frame[j] = frame[j] < 1.0 ? 1.0 : frame[j];
  log_array(frame, frame, channels_);
}

void FBANK::out(double* frame) {
  if (frames_.empty()) throw std::out_of_range("FBANK: no frame to take");
  std::copy(frames_.front(), frames_.front() + channels_ + 1, frame);
  frames_.pop_front();
}

void FBANK::flush() {
  const int target = outnum() + pending_;
  while (outnum() < target) in(zero_block_.data());
}

void FBANK::clear() {
  std::fill(buffer_.begin(), buffer_.end(), 0);
  fill_ = zeropad_;
  pending_ = 0;
  frames_.clear();
}
