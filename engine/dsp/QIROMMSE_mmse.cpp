#include "QIROMMSE_mmse.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "addlog.h"
#include "fast_math.h"
#include "vector_path.h"

#ifdef KAVREL_HAVE_WIDE_PATH
#include <immintrin.h>
// The wide path's sums of products are fused multiply-adds: processors with
// AVX2 have them (vector_path.cpp takes the wide path only when both are there).
#define KAVREL_FUSED_TARGET __attribute__((target("avx2,fma")))
#define KAVREL_FUSED_FLAT_TARGET __attribute__((target("avx2,fma"), flatten))
#endif

namespace {

// 2*pi as the suppressor's tables have always been built with.
const double kTwoPi = 6.28318530717959;
const char kDimensionMismatch[] = "ERR: フィルタバンク数と GMM の次元数が一致しません.";

// Checks the lengths and returns the filter bank's zero pad, (W - S) / 2,
// which centres frame n on block n.
int checked_zeropad(int winlen, int shiftlen, int initnum) {
  if (winlen < 1) throw std::invalid_argument("MMSE: frame length must be at least 1 sample");
  if (shiftlen < 1) throw std::invalid_argument("MMSE: frame shift must be at least 1 sample");
  if (initnum < 1)
    throw std::invalid_argument("MMSE: initial noise frame count must be at least 1");
  const int zeropad = (winlen - shiftlen) / 2;
  if (zeropad < 0) {
    throw std::invalid_argument("MMSE: frame length must not be shorter than the frame shift");
  }
  return zeropad;
}

// The model must score filter-bank frames of exactly Q channels.
int checked_channels(int Q, const GMM& clean) {
  if (clean.get_veclen() != Q) throw std::runtime_error(kDimensionMismatch);
  return Q;
}

// Posteriors below this add nothing to the mean shift that rounding does not:
// a few dozen of them move it by less than 1e-8 of a row, below the rounding
// of the single-precision shift.
const double kLeastPosterior = 1e-10;
// Mixtures more than kSpan below the best are not listed (their posteriors are
// below e^-24 < kLeastPosterior). Of those listed, only the ones within
// kExactSpan of the best are scored again in double precision: the others'
// posteriors are below e^-8 (3e-4), and their single-precision scores, off by
// about 1e-4 nats, move each by about 1e-4 of itself, a few 1e-8 of a row.
const double kSpan = 24.0;
const double kExactSpan = 8.0;

int ceil_div(int a, int b) { return (a + b - 1) / b; }

// Of the gain curve that runs straight from gain point to gain point: tap l's
// share of point i's gain, (2 / fs) times the integral over 0 .. fs / 2 of
// point i's hat (1 at freq[i], falling to 0 at its neighbours) times
// cos(2 pi l f / fs), in closed form. Summed over i, 0 for every l > 0.
double hat_cosine_weight(const std::vector<float>& freq, int i, int l, int smpfreq) {
  const double w = kTwoPi * l / smpfreq;
  // Of one side of a hat, from a to b: rising from 0 at a to 1 at b, or falling from 1 to 0.
  auto side = [w](double a, double b, bool rising) {
    const double width = b - a;
    if (width <= 0.0) return 0.0;
    if (w == 0.0) return width / 2.0;
    // cos(w b) - cos(w a), without the cancellation of the difference.
    const double cos_step = -2.0 * std::sin(w * (a + b) / 2.0) * std::sin(w * width / 2.0);
    return rising ? (width * std::sin(w * b) / w + cos_step / (w * w)) / width
                  : (-width * std::sin(w * a) / w - cos_step / (w * w)) / width;
  };
  const int P = static_cast<int>(freq.size()) - 1;
  double sum = 0.0;
  if (i > 0) sum += side(freq[i - 1], freq[i], true);
  if (i < P) sum += side(freq[i], freq[i + 1], false);
  return 2.0 * sum / smpfreq;
}

// Rows of the cosine table padded to whole lane sets of eight.
int padded_points(int P) { return ceil_div(P + 1, 8) * 8; }
// Rows of n values of a table read a lane set at a time, laid out every
// whole number of cache lines (16 floats) from a table that starts on one:
// no load of a lane set straddles two lines.
int line_stride(int n) { return ceil_div(n, 16) * 16; }

// a * b + c, rounded once on the wide path (a fused multiply-add) and twice
// on the plain one: a rounding apart, far inside the output's tolerance.
template <bool kFused>
void multiply_add(Float8* c, const Float8& a, const Float8& b);

template <>
KAVREL_INLINE_BODY void multiply_add<false>(Float8* c, const Float8& a, const Float8& b) {
  *c += a * b;
}

#ifdef KAVREL_HAVE_WIDE_PATH
template <>
inline KAVREL_FUSED_TARGET void multiply_add<true>(Float8* c, const Float8& a, const Float8& b) {
  *c = _mm256_fmadd_ps(a, b, *c);
}
#endif

// y[i] += a[r] * rows[r][i] for r < count in that order, i < n: four rows
// per pass over y and a lane set of i per step, so that y is loaded and
// stored once per four rows. In single precision: eight values a lane set.
template <bool kFused>
KAVREL_INLINE_BODY void axpy_body(float* y, const float* const* rows, const float* a, int count,
                                  int n) {
  constexpr int kLanes = 8;
  int r = 0;
  for (; r + 4 <= count; r += 4) {
    const float* x0 = rows[r];
    const float* x1 = rows[r + 1];
    const float* x2 = rows[r + 2];
    const float* x3 = rows[r + 3];
    const Float8 a0 = Float8{} + a[r], a1 = Float8{} + a[r + 1];
    const Float8 a2 = Float8{} + a[r + 2], a3 = Float8{} + a[r + 3];
    int i = 0;
    for (; i + kLanes <= n; i += kLanes) {
      Float8 v0, v1, v2, v3, vy;
      load_lanes(&v0, x0 + i);
      load_lanes(&v1, x1 + i);
      load_lanes(&v2, x2 + i);
      load_lanes(&v3, x3 + i);
      load_lanes(&vy, y + i);
      multiply_add<kFused>(&vy, a0, v0);
      multiply_add<kFused>(&vy, a1, v1);
      multiply_add<kFused>(&vy, a2, v2);
      multiply_add<kFused>(&vy, a3, v3);
      store_lanes(y + i, vy);
    }
    for (; i < n; ++i) {
      y[i] = (((y[i] + a0[0] * x0[i]) + a1[0] * x1[i]) + a2[0] * x2[i]) + a3[0] * x3[i];
    }
  }
  for (; r < count; ++r) {
    const float* x = rows[r];
    const Float8 ar = Float8{} + a[r];
    int i = 0;
    for (; i + kLanes <= n; i += kLanes) {
      Float8 vx, vy;
      load_lanes(&vx, x + i);
      load_lanes(&vy, y + i);
      multiply_add<kFused>(&vy, ar, vx);
      store_lanes(y + i, vy);
    }
    for (; i < n; ++i) y[i] += ar[0] * x[i];
  }
}

// A lane set of filter outputs rounded half away from zero and saturated to
// 16 bits, NaN as 0, into out. In single precision, the same samples as in
// double: below 2^23 adding a half is exact, and beyond it the value
// saturates either way.
template <typename Lanes, typename Ints, typename Shorts>
KAVREL_INLINE_BODY void store_samples(short* out, const Lanes& sum) {
  Lanes v = sum >= 0.0f ? sum + 0.5f : sum - 0.5f;
  v = v >= 32767.0f ? Lanes{} + 32767.0f : v;
  v = v <= -32768.0f ? Lanes{} - 32768.0f : v;
  v = v == v ? v : Lanes{};
  // In range already: narrowing to 16 bits keeps the value.
  store_lanes(out, __builtin_convertvector(__builtin_convertvector(v, Ints), Shorts));
}

// One output as store_samples rounds it.
KAVREL_INLINE_BODY short to_sample(float v) {
  v = v >= 0.0f ? v + 0.5f : v - 0.5f;
  v = v >= 32767.0f ? 32767.0f : v;
  v = v <= -32768.0f ? -32768.0f : v;
  return v == v ? static_cast<short>(v) : 0;
}

typedef short Short8 __attribute__((vector_size(8 * sizeof(short))));

// Outputs i .. i + 8 kSets - 1 of the folded filter below, one sum of kSets
// lane sets under way per set, the taps in order.
template <bool kFused, int kSets>
KAVREL_INLINE_BODY void folded_filter_sets(const float* x, const float* taps, int P, int i,
                                           short* out) {
  const int K = 2 * P + 1;
  Float8 acc[kSets] = {};
  for (int j = 0; j < P; ++j) {
    const Float8 t = Float8{} + taps[j];
    for (int q = 0; q < kSets; ++q) {
      Float8 lo, hi;
      load_lanes(&lo, x + i + 8 * q + j);
      load_lanes(&hi, x + i + 8 * q + K - 1 - j);
      multiply_add<kFused>(&acc[q], lo + hi, t);
    }
  }
  const Float8 t = Float8{} + taps[P];
  for (int q = 0; q < kSets; ++q) {
    Float8 mid;
    load_lanes(&mid, x + i + 8 * q + P);
    multiply_add<kFused>(&acc[q], mid, t);
    store_samples<Float8, Int8, Short8>(out + i + 8 * q, acc[q]);
  }
}

// out[i] = sum over j < P of (x[i + j] + x[i + 2P - j]) * taps[j], plus
// x[i + P] * taps[P], for i < n, rounded to a 16-bit sample (store_samples)
// while still in registers: the symmetric filter of 2P + 1 taps with each
// pair of equal taps folded into one product. In single precision (the
// samples are 16-bit values, exact; the sums' rounding moves an output sample
// across a rounding boundary a few times in 100 000), eight outputs a lane
// set, kWide sets at a time where they fit, so that that many sums are under
// way (each waits on its own multiply-add per tap), then 4, then 1. Every
// output takes the same steps whatever its group.
template <bool kFused, int kWide>
KAVREL_INLINE_BODY void folded_filter_body(const float* x, const float* taps, int P, int n,
                                           short* out) {
  const int K = 2 * P + 1;
  int i = 0;
  for (; i + 8 * kWide <= n; i += 8 * kWide) folded_filter_sets<kFused, kWide>(x, taps, P, i, out);
  for (; i + 32 <= n; i += 32) folded_filter_sets<kFused, 4>(x, taps, P, i, out);
  for (; i + 8 <= n; i += 8) folded_filter_sets<kFused, 1>(x, taps, P, i, out);
  for (; i < n; ++i) {
    float acc = 0.0f;
    for (int j = 0; j < P; ++j) acc += (x[i + j] + x[i + K - 1 - j]) * taps[j];
    out[i] = to_sample(acc + x[i + P] * taps[P]);
  }
}

void axpy_plain(float* y, const float* const* rows, const float* a, int count, int n) {
  axpy_body<false>(y, rows, a, count, n);
}
void folded_filter_plain(const float* x, const float* taps, int P, int n, short* out) {
  folded_filter_body<false, 4>(x, taps, P, n, out);
}
#ifdef KAVREL_HAVE_WIDE_PATH
KAVREL_FUSED_FLAT_TARGET void axpy_wide(float* y, const float* const* rows, const float* a,
                                        int count, int n) {
  axpy_body<true>(y, rows, a, count, n);
}
KAVREL_FUSED_FLAT_TARGET void folded_filter_wide(const float* x, const float* taps, int P, int n,
                                                 short* out) {
  // Ten sets: sixteen registers hold their sums, a broadcast tap and the loads.
  folded_filter_body<true, 10>(x, taps, P, n, out);
}
#endif

#ifdef KAVREL_HAVE_WIDE_PATH
// The same sums as axpy_body for n = 8 kSets, y held in registers across all
// rows: one load and one multiply-add per lane set and row, each lane set's
// rows in order, so the same bits. Sixteen registers hold up to twelve sets
// (the plain build's lane sets take two registers each: it keeps axpy_body).
template <int kSets>
KAVREL_FUSED_FLAT_TARGET void axpy_resident(float* y, const float* const* rows, const float* a,
                                            int count) {
  Float8 acc[kSets];
  for (int q = 0; q < kSets; ++q) load_lanes(&acc[q], y + 8 * q);
  for (int r = 0; r < count; ++r) {
    const float* x = rows[r];
    const Float8 ar = Float8{} + a[r];
    for (int q = 0; q < kSets; ++q) {
      Float8 v;
      load_lanes(&v, x + 8 * q);
      multiply_add<true>(&acc[q], ar, v);
    }
  }
  for (int q = 0; q < kSets; ++q) store_lanes(y + 8 * q, acc[q]);
}
#endif

#ifdef KAVREL_HAVE_WIDE_PATH
// The AVX-512 build of axpy_resident: kSets lane sets of 16 and, with kHalf,
// one of 8 more, y held in registers across all rows; each value takes the
// same steps as in the AVX2 build.
template <int kSets, bool kHalf>
KAVREL_WIDE512_TARGET __attribute__((flatten)) void axpy_resident512(float* y,
                                                                     const float* const* rows,
                                                                     const float* a, int count) {
  Float16 acc[kSets];
  Float8 half = {};
  for (int q = 0; q < kSets; ++q) load_lanes(&acc[q], y + 16 * q);
  if (kHalf) load_lanes(&half, y + 16 * kSets);
  for (int r = 0; r < count; ++r) {
    const float* x = rows[r];
    const Float16 ar = _mm512_set1_ps(a[r]);
    for (int q = 0; q < kSets; ++q) {
      Float16 v;
      load_lanes(&v, x + 16 * q);
      acc[q] = _mm512_fmadd_ps(ar, v, acc[q]);
    }
    if (kHalf) {
      Float8 v;
      load_lanes(&v, x + 16 * kSets);
      half = _mm256_fmadd_ps(_mm256_set1_ps(a[r]), v, half);
    }
  }
  for (int q = 0; q < kSets; ++q) store_lanes(y + 16 * q, acc[q]);
  if (kHalf) store_lanes(y + 16 * kSets, half);
}
#endif

void axpy(bool wide, float* y, const float* const* rows, const float* a, int count, int n) {
#ifdef KAVREL_HAVE_WIDE_PATH
  if (wide && use_wide512_path()) {
    switch (n % 8 == 0 ? n / 8 : 0) {
      case 10: return axpy_resident512<5, false>(y, rows, a, count);
      case 11: return axpy_resident512<5, true>(y, rows, a, count);
      case 12: return axpy_resident512<6, false>(y, rows, a, count);
      default: break;
    }
  }
  if (wide) {
    switch (n % 8 == 0 ? n / 8 : 0) {
      case 10: return axpy_resident<10>(y, rows, a, count);
      case 11: return axpy_resident<11>(y, rows, a, count);
      case 12: return axpy_resident<12>(y, rows, a, count);
      default: return axpy_wide(y, rows, a, count, n);
    }
  }
#endif
  (void)wide;
  axpy_plain(y, rows, a, count, n);
}

#ifdef KAVREL_HAVE_WIDE_PATH
// The AVX-512 build of the folded filter: sixteen outputs a lane set, ten
// sets under way; each output takes the same steps as in the AVX2 build.
KAVREL_WIDE512_TARGET void folded_filter_wide512(const float* x, const float* taps, int P, int n,
                                                 short* out) {
  typedef short Short16 __attribute__((vector_size(16 * sizeof(short))));
  constexpr int kSets = 10;
  const int K = 2 * P + 1;
  int i = 0;
  for (; i + 16 * kSets <= n; i += 16 * kSets) {
    Float16 acc[kSets] = {};
    for (int j = 0; j < P; ++j) {
      const Float16 t = _mm512_set1_ps(taps[j]);
      for (int q = 0; q < kSets; ++q) {
        Float16 lo, hi;
        load_lanes(&lo, x + i + 16 * q + j);
        load_lanes(&hi, x + i + 16 * q + K - 1 - j);
        acc[q] = _mm512_fmadd_ps(lo + hi, t, acc[q]);
      }
    }
    const Float16 t = _mm512_set1_ps(taps[P]);
    for (int q = 0; q < kSets; ++q) {
      Float16 mid;
      load_lanes(&mid, x + i + 16 * q + P);
      acc[q] = _mm512_fmadd_ps(mid, t, acc[q]);
      store_samples<Float16, Int16, Short16>(out + i + 16 * q, acc[q]);
    }
  }
  if (i < n) folded_filter_wide(x + i, taps, P, n - i, out + i);
}
#endif

void folded_filter(bool wide, const float* x, const float* taps, int P, int n, short* out) {
#ifdef KAVREL_HAVE_WIDE_PATH
  if (wide && use_wide512_path()) return folded_filter_wide512(x, taps, P, n, out);
  if (wide) return folded_filter_wide(x, taps, P, n, out);
#endif
  (void)wide;
  folded_filter_plain(x, taps, P, n, out);
}

// The n values times `power` in `scratch`, or the values themselves for power 1.
const double* scaled(const double* values, double power, double* scratch, int n) {
  if (power == 1.0) return values;
  for (int i = 0; i < n; ++i) scratch[i] = power * values[i];
  return scratch;
}

}  // namespace

MMSE::MMSE(const MmseOptions& options)
    : clean_(options.clean_speech_gmm),
      channels_(checked_channels(options.fbank.channels, clean_)),
      shiftlen_(options.fbank.WindowShift()),
      initnum_(options.InitialNoiseFrames()),
      fbank_(options.fbank, checked_zeropad(options.fbank.WindowSize(), shiftlen_, initnum_)),
      points_(channels_ + 1),
      taps_(2 * (channels_ + 1) + 1),
      cosine_(static_cast<std::size_t>(channels_ + 2) * line_stride(padded_points(channels_ + 1)),
              0.0f),
      window_(taps_),
      scorer_(clean_),
      addition_power_(options.noise_addition_power),
      gain_exponent_(options.gain_exponent),
      gain_power_(options.gain_addition_power > 0.0 ? options.gain_addition_power
                                                     : options.noise_addition_power),
      mean_shift_(static_cast<std::size_t>(clean_.get_mixnum()) * line_stride(channels_)),
      pending_(shiftlen_, initnum_ + ceil_div(fbank_.get_winlen(), shiftlen_) +
                              ceil_div(channels_ + 1, shiftlen_) + 2),
      filters_(channels_ + 2, ceil_div(channels_ + 1, shiftlen_) + 2),
      outputs_(shiftlen_, initnum_ + 2),
      samples_(channels_ + 1 + shiftlen_ + shiftlen_ * ceil_div(channels_ + 1, shiftlen_), 0.0f),
      fill_(channels_ + 1),
      zero_block_(shiftlen_, 0),
      frame_(channels_ + 1),
      noise_(channels_),
      noisy_mean_(channels_),
      scaled_clean_(addition_power_ != 1.0 || gain_power_ != 1.0 ? channels_ : 0),
      scaled_noise_(addition_power_ != 1.0 ? channels_ : 0),
      scaled_gain_noise_(gain_power_ != 1.0 && gain_power_ != addition_power_ ? channels_ : 0),
      shift_(channels_),
      single_gain_(channels_ + 2),
      half_(padded_points(channels_ + 1)),
      posterior_(clean_.get_mixnum()),
      weight_(clean_.get_mixnum()),
      rows_(clean_.get_mixnum()),
      cosine_rows_(channels_ + 2) {
  const int smpfreq = options.fbank.sampling_frequency;
  const double lowcutoff = options.fbank.low_cutoff;
  const double highcutoff = options.fbank.high_cutoff;
  const int P = points_;
  // The grid is kept in single precision on purpose: the gain curve has
  // always been sampled on exactly these frequencies.
  const float lo = static_cast<float>(lowcutoff);
  const float hi = static_cast<float>(highcutoff);
  const float mlo = static_cast<float>(2595.0 * std::log10(1.0 + lo / 700.0));
  const float mhi = static_cast<float>(2595.0 * std::log10(1.0 + hi / 700.0));
  std::vector<float> freq(P + 1);
  freq[0] = 0.0f;
  for (int j = 1; j < P; ++j) {
    const float m = static_cast<float>(mlo + (static_cast<double>(mhi) - mlo) * j / P);
    freq[j] = static_cast<float>(700.0 * (std::pow(10.0, m / 2595.0) - 1.0));
  }
  freq[P] = static_cast<float>(smpfreq / 2);

  std::vector<double> delta(P + 1);
  delta[0] = (static_cast<double>(freq[1]) - freq[0]) / smpfreq;
  for (int j = 1; j < P; ++j) delta[j] = (static_cast<double>(freq[j + 1]) - freq[j - 1]) / smpfreq;
  delta[P] = (static_cast<double>(freq[P]) - freq[P - 1]) / smpfreq;

  // Held transposed, row i the weights of gain i, so that the transform adds
  // one gain's contribution to every point at once; each row padded with
  // zeros to whole lane sets.
  const int stride = line_stride(padded_points(P));
  for (int l = 0; l <= P; ++l) {
    for (int i = 0; i <= P; ++i) {
      cosine_[i * stride + l] =
          options.uniform_filter_design
              ? static_cast<float>(hat_cosine_weight(freq, i, l, smpfreq))
              : static_cast<float>(std::cos(kTwoPi * l * freq[i] / smpfreq) * delta[i]);
    }
  }
  for (int k = 0; k < taps_; ++k) window_[k] = 0.5 - 0.5 * std::cos(kTwoPi * (k + 0.5) / taps_);
  // The gains come from the channels alone.
  fbank_.keep_energy(false);
  if (options.noise_tracking) track_noise(options.NoiseUpdateFrames());
}

void MMSE::in(short const* block) {
  fbank_.in(block);
  std::copy(block, block + shiftlen_, pending_.push_back());
  if (!has_noise_) {
    if (fbank_.outnum() < initnum_) return;
    estimate_noise();
  }
  process_ready_frames(true);
}

void MMSE::in(const std::vector<short>& block) {
  if (static_cast<int>(block.size()) < shiftlen_) {
    throw std::invalid_argument("MMSE: block shorter than the frame shift");
  }
  in(block.data());
}

void MMSE::out(short* block) {
  if (outputs_.empty()) throw std::out_of_range("MMSE: no block to take");
  std::copy(outputs_.front(), outputs_.front() + shiftlen_, block);
  outputs_.pop_front();
}

void MMSE::flush() {
  const int zero_blocks = ceil_div(points_, shiftlen_);
  for (int b = 0; b < zero_blocks; ++b) {
    fbank_.in(zero_block_.data());
    std::copy(zero_block_.begin(), zero_block_.end(), pending_.push_back());
  }
  fbank_.flush();
  if (!has_noise_) {
    // A stream shorter than the noise sample takes its noise from all it has.
    if (fbank_.outnum() == 0) return;
    estimate_noise();
  }
  // The frames of the padding are not noise to learn from.
  process_ready_frames(false);
}

void MMSE::clear() {
  has_noise_ = false;
  fbank_.clear();
  pending_.clear();
  std::fill(samples_.begin(), samples_.end(), 0.0f);
  fill_ = points_;
  filters_.clear();
  outputs_.clear();
}

void MMSE::set_noise(const std::vector<double>& noise) {
  if (static_cast<int>(noise.size()) < channels_) {
    throw std::invalid_argument("MMSE: noise vector shorter than the channel count");
  }
  std::copy(noise.begin(), noise.begin() + channels_, noise_.begin());
  set_noise(noise_.data());
  if (tracker_) tracker_->start(noise_.data());
}

void MMSE::track_noise(int interval) {
  tracker_.emplace(channels_, interval);
  if (has_noise_) tracker_->start(noise_.data());
}

// Only the means change: the noise is added to each in the log domain, as
// magnitudes raised to the addition power add; the scorer takes the means
// of the noise addition power, the shifts those of the gains'. The rows
// have a scratch of their own; the frame being filtered when a rebuild falls
// due must stay as it is.
void MMSE::set_noise(const double* noise) {
  const int Q = channels_;
  // The noise scaled by each power once a rebuild, not once a mixture.
  const double* score_noise = scaled(noise, addition_power_, scaled_noise_.data(), Q);
  const bool apart = gain_power_ != addition_power_;
  const double* gain_noise =
      apart ? scaled(noise, gain_power_, scaled_gain_noise_.data(), Q) : score_noise;
  double* noisy_mean = noisy_mean_.data();
  for (int m = 0; m < clean_.get_mixnum(); ++m) {
    const double* clean_mean = clean_.get_mean(m);
    float* shift = &mean_shift_[static_cast<std::size_t>(m) * line_stride(Q)];
    add_noise(clean_mean, score_noise, addition_power_, noisy_mean);
    scorer_.set_mean(m, noisy_mean);
    if (apart) add_noise(clean_mean, gain_noise, gain_power_, noisy_mean);
    for (int i = 0; i < Q; ++i) {
      shift[i] = static_cast<float>(gain_exponent_ * (noisy_mean[i] - clean_mean[i]));
    }
  }
  has_noise_ = true;
}

// (1/p) log(e^(p c) + e^(p n)): the magnitudes' p-th powers add; the noise
// comes already times p.
void MMSE::add_noise(const double* clean_mean, const double* scaled_noise, double power,
                     double* noisy_mean) {
  const int Q = channels_;
  if (power == 1.0) {
    addlog_array(clean_mean, scaled_noise, noisy_mean, Q);
    return;
  }
  for (int i = 0; i < Q; ++i) scaled_clean_[i] = power * clean_mean[i];
  addlog_array(scaled_clean_.data(), scaled_noise, noisy_mean, Q);
  for (int i = 0; i < Q; ++i) noisy_mean[i] /= power;
}

void MMSE::estimate_noise() {
  const BlockQueue<double>& frames = fbank_.get_fbank();
  std::fill(noise_.begin(), noise_.end(), 0.0);
  for (int f = 0; f < frames.size(); ++f) {
    for (int i = 0; i < channels_; ++i) noise_[i] += frames[f][i];
  }
  for (double& v : noise_) v /= frames.size();
  set_noise(noise_.data());
  if (tracker_) tracker_->start(noise_.data());
}

void MMSE::process_ready_frames(bool track) {
  while (fbank_.outnum() > 0 && !pending_.empty()) {
    fbank_.out(frame_.data());
    if (track && tracker_ && tracker_->update(frame_.data())) set_noise(tracker_->noise());
    make_filter(frame_.data(), filters_.push_back());
    apply_wiener(pending_.front());
    pending_.pop_front();
  }
}

// The filter is stored time-reversed, ready for the convolution, its first
// P + 1 taps only: the rest mirror them.
void MMSE::make_filter(const double* frame, float* filter) {
  const int Q = channels_;
  const int P = points_;

  // Only the mixtures near the best one count: the others' posteriors are
  // below e^-40 and change neither the total nor the weighted shift.
  const int count = scorer_.score_near_best(frame, kSpan, kExactSpan);
  const int* index = scorer_.index();
  double* posterior = posterior_.data();
  scorer_.log_total(count, posterior);
  const bool wide = use_wide_path();
  float* shift = shift_.data();
  float* weight = weight_.data();
  const int shift_stride = line_stride(Q);
  std::fill(shift, shift + Q, 0.0f);
  int weighted = 0;
  for (int k = 0; k < count; ++k) {
    // A posterior below kLeastPosterior is left out of the shift (it moves
    // it less than the shift's own rounding). Written either way and kept or
    // overwritten: no branch to mispredict.
    weight[weighted] = static_cast<float>(posterior[k]);
    rows_[weighted] = &mean_shift_[static_cast<std::size_t>(index[k]) * shift_stride];
    weighted += !(posterior[k] < kLeastPosterior);
  }
  // The shift, the cosine transform and the filter in single precision:
  // each moves an output sample across a rounding boundary a few times in
  // 100 000 (the output tolerates 1 in 1000).
  axpy(wide, shift, rows_.data(), weight, weighted, Q);

  // The gains in single precision, as the transform takes them.
  float* gain = single_gain_.data();
  for (int k = 1; k <= Q; ++k) gain[k] = -shift[k - 1];
  exp_array_single(gain + 1, gain + 1, Q);
  gain[0] = gain[1];
  gain[P] = gain[Q];

  // half[j] = sum over i of cos(j, i) * gain[i], i in order.
  std::fill(half_.begin(), half_.end(), 0.0f);
  // Row pointers are taken afresh: a copied suppressor must not point into
  // the original's table.
  const int stride = line_stride(padded_points(P));
  for (int i = 0; i <= P; ++i) cosine_rows_[i] = &cosine_[i * stride];
  axpy(wide, half_.data(), cosine_rows_.data(), single_gain_.data(), P + 1, padded_points(P));
  // r[P + j] = r[P - j] = a[j], windowed, the tap of reversed index K - 1 - k
  // for k = P .. K - 1 (the filter is symmetric: the other half is never read).
  for (int t = 0; t <= P; ++t) filter[t] = static_cast<float>(half_[P - t] * window_[taps_ - 1 - t]);
}

void MMSE::apply_wiener(const short* block) {
  const int S = shiftlen_;
  const int L = static_cast<int>(samples_.size());
  if (fill_ == L) {
    std::copy(samples_.begin() + S, samples_.end(), samples_.begin());
    fill_ = L - S;
  }
  std::copy(block, block + S, samples_.begin() + fill_);
  fill_ += S;
  if (fill_ != L) return;

  // The filter is symmetric: each pair of equal taps takes one product.
  folded_filter(use_wide_path(), samples_.data(), filters_.front(), points_, S,
                outputs_.push_back());
  filters_.pop_front();
}
