#include "fast_math.h"

#include <cmath>
#include <cstdint>

#include "vector_path.h"

#ifdef KAVREL_HAVE_WIDE_PATH
#include <immintrin.h>
#endif

namespace {

// 1.5 * 2^52: added to a value below 2^51 in magnitude, it leaves that value
// rounded to an integer in the low bits of the sum.
const double kShifter = 6755399441055744.0;
const double kLog2e = 1.4426950408889634;
// ln 2 split so that k * kLn2Hi is exact for |k| < 2^11.
const double kLn2Hi = 0.6931471803691238;   // 0x3fe62e42fee00000
const double kLn2Lo = 1.9082149292705877e-10;
const double kSqrt2 = 1.4142135623730951;

// Where the lane builds hold; outside, the standard functions take a value.
const double kExpLow = -708.0, kExpHigh = 709.0;
const double kLogLow = 2.2250738585072014e-308, kLogHigh = 1.7976931348623157e308;
const float kExpFloatLow = -87.0f, kExpFloatHigh = 88.0f;

// The bits of lanes as lanes of the other type (by pointer: vectors wider
// than the plain build's registers are not passed by value).
template <typename To, typename From>
KAVREL_INLINE_BODY void recast(To* to, const From& from) {
  static_assert(sizeof(To) == sizeof(From), "same width");
  std::memcpy(to, &from, sizeof from);
}

// e^v for v in [-708, 709]: v = k ln 2 + r with |r| <= ln 2 / 2, e^r by its
// Taylor series to the 13th power (the rest is below 2e-16 of it), times 2^k
// put straight into the exponent.
KAVREL_INLINE_BODY void exp_lanes(Double4* lanes) {
  const Double4 v = *lanes;
  const Double4 t = v * kLog2e + kShifter;
  const Double4 k = t - kShifter;
  const Double4 r = (v - k * kLn2Hi) - k * kLn2Lo;
  Double4 p = r * (1.0 / 6227020800.0) + 1.0 / 479001600.0;
  p = p * r + 1.0 / 39916800.0;
  p = p * r + 1.0 / 3628800.0;
  p = p * r + 1.0 / 362880.0;
  p = p * r + 1.0 / 40320.0;
  p = p * r + 1.0 / 5040.0;
  p = p * r + 1.0 / 720.0;
  p = p * r + 1.0 / 120.0;
  p = p * r + 1.0 / 24.0;
  p = p * r + 1.0 / 6.0;
  p = p * r + 0.5;
  p = p * r + 1.0;
  p = p * r + 1.0;
  const Double4 shifter = Double4{} + kShifter;
  Int4 tb, sb, pb;
  recast(&tb, t);
  recast(&sb, shifter);
  recast(&pb, p);
  recast(lanes, pb + ((tb - sb) << 52));
}

// ln v for positive normal finite v: v = 2^e m with m in [sqrt(1/2), sqrt(2)),
// ln m = 2 atanh(f) with f = (m - 1) / (m + 1), |f| < 0.172, by its series to
// the 23rd power of f (the rest is below 1e-17 of it).
KAVREL_INLINE_BODY void log_lanes(Double4* lanes) {
  const Double4 one = Double4{} + 1.0, shifter = Double4{} + kShifter;
  Int4 b, ob, sb;
  recast(&b, *lanes);
  recast(&ob, one);
  recast(&sb, shifter);
  const Int4 mantissa = ((Int4{} + 1) << 52) - 1;
  Int4 e = (b >> 52) - 1023;
  Double4 m, ed;
  recast(&m, (b & mantissa) | ob);
  const Int4 high = m > kSqrt2;  // -1 where true
  m = high ? m * 0.5 : m;
  e -= high;
  recast(&ed, sb + e);
  ed -= shifter;
  const Double4 f = (m - 1.0) / (m + 1.0);
  const Double4 s = f * f;
  Double4 p = s * (1.0 / 23.0) + 1.0 / 21.0;
  p = p * s + 1.0 / 19.0;
  p = p * s + 1.0 / 17.0;
  p = p * s + 1.0 / 15.0;
  p = p * s + 1.0 / 13.0;
  p = p * s + 1.0 / 11.0;
  p = p * s + 1.0 / 9.0;
  p = p * s + 1.0 / 7.0;
  p = p * s + 1.0 / 5.0;
  p = p * s + 1.0 / 3.0;
  const Double4 f2 = f + f;
  const Double4 lnm = f2 + f2 * s * p;
  *lanes = ed * kLn2Hi + (ed * kLn2Lo + lnm);
}

// The lanes of x[i .. i + count), the rest filled with `fill`.
KAVREL_INLINE_BODY void load_some(Double4* v, const double* x, int count, double fill) {
  *v = Double4{} + fill;
  for (int l = 0; l < count; ++l) (*v)[l] = x[l];
}

bool exp_covers(double x) { return x >= kExpLow && x <= kExpHigh; }
bool log_covers(double x) { return x >= kLogLow && x <= kLogHigh; }

KAVREL_INLINE_BODY void exp_body(const double* x, double* y, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    Double4 v;
    load_lanes(&v, x + i);
    if (all_lanes((v >= kExpLow) & (v <= kExpHigh))) {
      exp_lanes(&v);
      store_lanes(y + i, v);
    } else {
      for (int l = 0; l < 4; ++l) y[i + l] = std::exp(v[l]);
    }
  }
  if (i < n) {
    Double4 v, r;
    load_some(&v, x + i, n - i, 0.0);
    r = v;
    exp_lanes(&r);
    for (int l = 0; l < n - i; ++l) y[i + l] = exp_covers(v[l]) ? r[l] : std::exp(v[l]);
  }
}

KAVREL_INLINE_BODY void log_body(const double* x, double* y, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    Double4 v;
    load_lanes(&v, x + i);
    if (all_lanes((v >= kLogLow) & (v <= kLogHigh))) {
      log_lanes(&v);
      store_lanes(y + i, v);
    } else {
      for (int l = 0; l < 4; ++l) y[i + l] = std::log(v[l]);
    }
  }
  if (i < n) {
    Double4 v, r;
    load_some(&v, x + i, n - i, 1.0);
    r = v;
    log_lanes(&r);
    for (int l = 0; l < n - i; ++l) y[i + l] = log_covers(v[l]) ? r[l] : std::log(v[l]);
  }
}

// e^v for v in [-87, 88] in single precision: v = k ln 2 + r with
// |r| <= ln 2 / 2, e^r by its Taylor series to the 7th power (the rest is
// below 6e-9 of it), times 2^k put into the exponent.
KAVREL_INLINE_BODY void exp_lanes(Float8* lanes) {
  const float shifter = 12582912.0f;  // 1.5 * 2^23
  const Float8 v = *lanes;
  const Float8 k = (v * 1.44269504f + shifter) - shifter;
  // ln 2 in two parts, the first exact in a product with k (|k| < 2^8).
  const Float8 r = (v - k * 0.693359375f) - k * -2.12194440e-4f;
  Float8 p = r * (1.0f / 5040.0f) + 1.0f / 720.0f;
  p = p * r + 1.0f / 120.0f;
  p = p * r + 1.0f / 24.0f;
  p = p * r + 1.0f / 6.0f;
  p = p * r + 0.5f;
  p = p * r + 1.0f;
  p = p * r + 1.0f;
  const Int8 e = (__builtin_convertvector(k, Int8) + 127) << 23;
  Float8 scale;
  recast(&scale, e);
  *lanes = p * scale;
}

bool exp_covers(float x) { return x >= kExpFloatLow && x <= kExpFloatHigh; }

KAVREL_INLINE_BODY void exp_float_body(const float* x, float* y, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    Float8 v;
    load_lanes(&v, x + i);
    if (lane_mask((v >= kExpFloatLow) & (v <= kExpFloatHigh)) == 0xffu) {
      exp_lanes(&v);
      store_lanes(y + i, v);
    } else {
      for (int l = 0; l < 8; ++l) y[i + l] = std::exp(v[l]);
    }
  }
  if (i < n) {
    Float8 v = Float8{}, r;
    for (int l = 0; l < n - i; ++l) v[l] = x[i + l];
    r = v;
    exp_lanes(&r);
    for (int l = 0; l < n - i; ++l) y[i + l] = exp_covers(v[l]) ? r[l] : std::exp(v[l]);
  }
}

void exp_plain(const double* x, double* y, int n) { exp_body(x, y, n); }
void exp_float_plain(const float* x, float* y, int n) { exp_float_body(x, y, n); }
void log_plain(const double* x, double* y, int n) { log_body(x, y, n); }
#ifdef KAVREL_HAVE_WIDE_PATH
KAVREL_WIDE_TARGET void exp_wide(const double* x, double* y, int n) { exp_body(x, y, n); }
KAVREL_WIDE_TARGET void exp_float_wide(const float* x, float* y, int n) {
  exp_float_body(x, y, n);
}
KAVREL_WIDE_TARGET void log_wide(const double* x, double* y, int n) { log_body(x, y, n); }
#endif

#ifdef KAVREL_HAVE_WIDE_PATH
// The AVX-512 builds of exp_lanes and log_lanes: eight lanes, each taking the
// same steps as in the AVX2 build, so the same bits. Their products and sums
// are intrinsics that neither compiler fuses into multiply-adds (plain vector
// operations would be fused wherever the instruction set has them, and
// AVX-512 has them; the AVX2 build does not); the masked forms with every
// lane set, as the unmasked ones leave GCC warning of an undefined source.
typedef std::int64_t Int8x64 __attribute__((vector_size(8 * sizeof(std::int64_t))));

#define KAVREL_WIDE512_INLINE inline __attribute__((always_inline)) KAVREL_WIDE512_TARGET

KAVREL_WIDE512_INLINE Double8 mul(const Double8& a, const Double8& b) {
  return _mm512_maskz_mul_round_pd(0xff, a, b, _MM_FROUND_CUR_DIRECTION);
}
KAVREL_WIDE512_INLINE Double8 add(const Double8& a, const Double8& b) {
  return _mm512_maskz_add_round_pd(0xff, a, b, _MM_FROUND_CUR_DIRECTION);
}
KAVREL_WIDE512_INLINE Double8 sub(const Double8& a, const Double8& b) {
  return _mm512_maskz_sub_round_pd(0xff, a, b, _MM_FROUND_CUR_DIRECTION);
}
KAVREL_WIDE512_INLINE Double8 splat(double v) { return _mm512_set1_pd(v); }
// p * r + c, rounded twice.
KAVREL_WIDE512_INLINE Double8 step(const Double8& p, const Double8& r, double c) {
  return add(mul(p, r), splat(c));
}

KAVREL_WIDE512_INLINE void exp_lanes(Double8* lanes) {
  const Double8 v = *lanes;
  const Double8 t = add(mul(v, splat(kLog2e)), splat(kShifter));
  const Double8 k = sub(t, splat(kShifter));
  const Double8 r = sub(sub(v, mul(k, splat(kLn2Hi))), mul(k, splat(kLn2Lo)));
  Double8 p = step(r, splat(1.0 / 6227020800.0), 1.0 / 479001600.0);
  p = step(p, r, 1.0 / 39916800.0);
  p = step(p, r, 1.0 / 3628800.0);
  p = step(p, r, 1.0 / 362880.0);
  p = step(p, r, 1.0 / 40320.0);
  p = step(p, r, 1.0 / 5040.0);
  p = step(p, r, 1.0 / 720.0);
  p = step(p, r, 1.0 / 120.0);
  p = step(p, r, 1.0 / 24.0);
  p = step(p, r, 1.0 / 6.0);
  p = step(p, r, 0.5);
  p = step(p, r, 1.0);
  p = step(p, r, 1.0);
  const Double8 shifter = splat(kShifter);
  Int8x64 tb, sb, pb;
  recast(&tb, t);
  recast(&sb, shifter);
  recast(&pb, p);
  recast(lanes, pb + ((tb - sb) << 52));
}

KAVREL_WIDE512_INLINE void log_lanes(Double8* lanes) {
  const Double8 one = splat(1.0), shifter = splat(kShifter);
  Int8x64 b, ob, sb;
  recast(&b, *lanes);
  recast(&ob, one);
  recast(&sb, shifter);
  const Int8x64 mantissa = ((Int8x64{} + 1) << 52) - 1;
  Int8x64 e = (b >> 52) - 1023;
  Double8 m, ed;
  recast(&m, (b & mantissa) | ob);
  const Int8x64 high = m > kSqrt2;  // -1 where true
  m = high ? mul(m, splat(0.5)) : m;
  e -= high;
  recast(&ed, sb + e);
  ed = sub(ed, shifter);
  const Double8 f = sub(m, one) / add(m, one);
  const Double8 s = mul(f, f);
  Double8 p = step(s, splat(1.0 / 23.0), 1.0 / 21.0);
  p = step(p, s, 1.0 / 19.0);
  p = step(p, s, 1.0 / 17.0);
  p = step(p, s, 1.0 / 15.0);
  p = step(p, s, 1.0 / 13.0);
  p = step(p, s, 1.0 / 11.0);
  p = step(p, s, 1.0 / 9.0);
  p = step(p, s, 1.0 / 7.0);
  p = step(p, s, 1.0 / 5.0);
  p = step(p, s, 1.0 / 3.0);
  const Double8 f2 = add(f, f);
  const Double8 lnm = add(f2, mul(mul(f2, s), p));
  *lanes = add(mul(ed, splat(kLn2Hi)), add(mul(ed, splat(kLn2Lo)), lnm));
}

// Eight values at a time where all are in the vector range (the others as
// in the AVX2 build), the last fewer than eight by the AVX2 build.
KAVREL_WIDE512_TARGET void exp_wide512(const double* x, double* y, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    Double8 v;
    load_lanes(&v, x + i);
    if ((_mm512_cmp_pd_mask(v, splat(kExpLow), _CMP_GE_OQ) &
         _mm512_cmp_pd_mask(v, splat(kExpHigh), _CMP_LE_OQ)) == 0xff) {
      exp_lanes(&v);
      store_lanes(y + i, v);
    } else {
      for (int l = 0; l < 8; ++l) y[i + l] = std::exp(v[l]);
    }
  }
  if (i < n) exp_wide(x + i, y + i, n - i);
}

KAVREL_WIDE512_TARGET void log_wide512(const double* x, double* y, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    Double8 v;
    load_lanes(&v, x + i);
    if ((_mm512_cmp_pd_mask(v, splat(kLogLow), _CMP_GE_OQ) &
         _mm512_cmp_pd_mask(v, splat(kLogHigh), _CMP_LE_OQ)) == 0xff) {
      log_lanes(&v);
      store_lanes(y + i, v);
    } else {
      for (int l = 0; l < 8; ++l) y[i + l] = std::log(v[l]);
    }
  }
  if (i < n) log_wide(x + i, y + i, n - i);
}

KAVREL_WIDE512_INLINE Float16 mul(const Float16& a, const Float16& b) {
  return _mm512_maskz_mul_round_ps(0xffff, a, b, _MM_FROUND_CUR_DIRECTION);
}
KAVREL_WIDE512_INLINE Float16 add(const Float16& a, const Float16& b) {
  return _mm512_maskz_add_round_ps(0xffff, a, b, _MM_FROUND_CUR_DIRECTION);
}
KAVREL_WIDE512_INLINE Float16 sub(const Float16& a, const Float16& b) {
  return _mm512_maskz_sub_round_ps(0xffff, a, b, _MM_FROUND_CUR_DIRECTION);
}
KAVREL_WIDE512_INLINE Float16 splat(float v) { return _mm512_set1_ps(v); }
KAVREL_WIDE512_INLINE Float16 step(const Float16& p, const Float16& r, float c) {
  return add(mul(p, r), splat(c));
}

// Single precision, sixteen lanes.
KAVREL_WIDE512_INLINE void exp_lanes(Float16* lanes) {
  const Float16 shifter = splat(12582912.0f);
  const Float16 v = *lanes;
  const Float16 k = sub(add(mul(v, splat(1.44269504f)), shifter), shifter);
  const Float16 r = sub(sub(v, mul(k, splat(0.693359375f))), mul(k, splat(-2.12194440e-4f)));
  Float16 p = step(r, splat(1.0f / 5040.0f), 1.0f / 720.0f);
  p = step(p, r, 1.0f / 120.0f);
  p = step(p, r, 1.0f / 24.0f);
  p = step(p, r, 1.0f / 6.0f);
  p = step(p, r, 0.5f);
  p = step(p, r, 1.0f);
  p = step(p, r, 1.0f);
  const Int16 e = (__builtin_convertvector(k, Int16) + 127) << 23;
  Float16 scale;
  recast(&scale, e);
  *lanes = mul(p, scale);
}

KAVREL_WIDE512_TARGET void exp_float_wide512(const float* x, float* y, int n) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    Float16 v;
    load_lanes(&v, x + i);
    if ((_mm512_cmp_ps_mask(v, splat(kExpFloatLow), _CMP_GE_OQ) &
         _mm512_cmp_ps_mask(v, splat(kExpFloatHigh), _CMP_LE_OQ)) == 0xffff) {
      exp_lanes(&v);
      store_lanes(y + i, v);
    } else {
      for (int l = 0; l < 16; ++l) y[i + l] = std::exp(v[l]);
    }
  }
  if (i < n) exp_float_wide(x + i, y + i, n - i);
}
#endif

}  // namespace

void exp_array(const double* x, double* y, int n) {
#ifdef KAVREL_HAVE_WIDE_PATH
  if (use_wide512_path()) return exp_wide512(x, y, n);
  if (use_wide_path()) return exp_wide(x, y, n);
#endif
  exp_plain(x, y, n);
}

void exp_array_single(const float* x, float* y, int n) {
#ifdef KAVREL_HAVE_WIDE_PATH
  if (use_wide512_path()) return exp_float_wide512(x, y, n);
  if (use_wide_path()) return exp_float_wide(x, y, n);
#endif
  exp_float_plain(x, y, n);
}

void log_array(const double* x, double* y, int n) {
#ifdef KAVREL_HAVE_WIDE_PATH
  if (use_wide512_path()) return log_wide512(x, y, n);
  if (use_wide_path()) return log_wide(x, y, n);
#endif
  log_plain(x, y, n);
}
