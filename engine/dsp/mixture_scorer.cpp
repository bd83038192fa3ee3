#include "mixture_scorer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "addlog.h"
#include "fast_math.h"
#include "vector_path.h"

#ifdef KAVREL_HAVE_WIDE_PATH
#include <immintrin.h>
// The wide first pass fuses its multiply-adds: processors with AVX2 have them
// (vector_path.cpp takes the wide path only when both are there).
#define KAVREL_FUSED_TARGET __attribute__((target("avx2,fma")))
#endif

namespace {

const double kLogFloor = -1000000.0;
constexpr int kFloatLanes = 8;   // mixtures per block of the first pass
// Score constant of the padding mixtures of the last block: never near the best.
constexpr float kPaddingConstant = -1e30f;

// A block's lanes as one value, so that the loop over dimensions stays the
// outer one and each step is one vector operation (two on the plain path).
typedef Float8 FloatLanes;
static_assert(sizeof(FloatLanes) == kFloatLanes * sizeof(float), "one lane per mixture");

// e = root * x - scaled, acc += e * e: rounded twice each on the plain path,
// once (fused) on the wide one. The plain path takes x as a scalar (its
// broadcast then stays in registers).
KAVREL_INLINE_BODY void first_pass_step(FloatLanes* acc, const FloatLanes& root, float x,
                                        const FloatLanes& scaled) {
  const FloatLanes e = root * x - scaled;
  *acc += e * e;
}

#ifdef KAVREL_HAVE_WIDE_PATH
inline KAVREL_FUSED_TARGET void first_pass_step(FloatLanes* acc, const FloatLanes& root,
                                                const FloatLanes& x, const FloatLanes& scaled) {
  const FloatLanes e = _mm256_fmsub_ps(root, x, scaled);
  *acc = _mm256_fmadd_ps(e, e, *acc);
}
#endif

// x[i] in every lane the first pass steps take it in: a scalar on the plain
// path, a broadcast on the wide one.
KAVREL_INLINE_BODY void spread(float* to, float x) { *to = x; }
#ifdef KAVREL_HAVE_WIDE_PATH
inline KAVREL_FUSED_TARGET void spread(FloatLanes* to, float x) { *to = _mm256_set1_ps(x); }
#endif

// Blocks are kept in groups of kGroupBlocks (the last group may be smaller),
// a group's blocks side by side dimension by dimension, so that one step of
// all of them reads one stretch of each table.
constexpr int kGroupBlocks = 8;

// One block's lanes of constant - sum over i of (root * x[i] - scaled)^2 / 2,
// root = sqrt(ivar) and scaled = root * mean, the terms added in dimension
// order: ivar * (x[i] - mean)^2 in two multiply-adds. kBlocks blocks of a
// group at a time, dimension i of block q at i * step + q * kFloatLanes, so
// that that many independent sums are under way (one sum alone waits on each
// addition); every lane takes the same steps however the blocks are taken.
// The scores go to `out`; their largest and whether any is NaN are gathered
// into *best and *nan.
template <typename XLanes, int kBlocks>
KAVREL_INLINE_BODY void first_pass_blocks(const float* x, const float* root, const float* scaled,
                                          const float* constant, std::size_t step, int veclen,
                                          float* out, FloatLanes* best, FloatLanes* nan) {
  FloatLanes acc[kBlocks] = {}, r, c;
  for (int i = 0; i < veclen; ++i) {
    XLanes xi;
    spread(&xi, x[i]);
    for (int q = 0; q < kBlocks; ++q) {
      load_lanes(&r, root + i * step + q * kFloatLanes);
      load_lanes(&c, scaled + i * step + q * kFloatLanes);
      first_pass_step(&acc[q], r, xi, c);
    }
  }
  for (int q = 0; q < kBlocks; ++q) {
    FloatLanes k;
    load_lanes(&k, constant + q * kFloatLanes);
    const FloatLanes s = k - 0.5f * acc[q];
    store_lanes(out + q * kFloatLanes, s);
    *best = s > *best ? s : *best;
    *nan = s != s ? FloatLanes{} + 1.0f : *nan;
  }
}

// First-pass scores of `blocks` blocks of kFloatLanes mixtures, the block's
// mixtures side by side in the lanes, kWide blocks of a group at a time where
// they fit (then four, then one). Returns the best score in *best (the
// padding mixtures score far below any real one) and whether any score is
// NaN (a vector or model beyond single precision).
template <typename XLanes, int kWide>
KAVREL_INLINE_BODY bool first_pass_body(const float* x, const float* root_ivar,
                                        const float* scaled_mean, const float* constant,
                                        int blocks, int veclen, float* out, float* best) {
  FloatLanes top = FloatLanes{} - std::numeric_limits<float>::infinity(), nan = {};
  for (int g = 0; g < blocks; g += kGroupBlocks) {
    const int size = std::min(kGroupBlocks, blocks - g);
    const std::size_t step = static_cast<std::size_t>(size) * kFloatLanes;
    const std::size_t start = static_cast<std::size_t>(g) * veclen * kFloatLanes;
    const float* root = root_ivar + start;
    const float* scaled = scaled_mean + start;
    int q = 0;
    for (; q + kWide <= size; q += kWide) {
      first_pass_blocks<XLanes, kWide>(x, root + q * kFloatLanes, scaled + q * kFloatLanes,
                                       constant + (g + q) * kFloatLanes, step, veclen,
                                       out + (g + q) * kFloatLanes, &top, &nan);
    }
    for (; q + 4 <= size; q += 4) {
      first_pass_blocks<XLanes, 4>(x, root + q * kFloatLanes, scaled + q * kFloatLanes,
                                   constant + (g + q) * kFloatLanes, step, veclen,
                                   out + (g + q) * kFloatLanes, &top, &nan);
    }
    for (; q < size; ++q) {
      first_pass_blocks<XLanes, 1>(x, root + q * kFloatLanes, scaled + q * kFloatLanes,
                                   constant + (g + q) * kFloatLanes, step, veclen,
                                   out + (g + q) * kFloatLanes, &top, &nan);
    }
  }
  float t = top[0];
  bool any_nan = nan[0] != 0.0f;
  for (int l = 1; l < kFloatLanes; ++l) {
    t = t > top[l] ? t : top[l];
    any_nan |= nan[l] != 0.0f;
  }
  *best = t;
  return any_nan;
}

#ifdef KAVREL_HAVE_WIDE_PATH
// The AVX-512 build of first_pass_blocks for kGroups whole groups: a lane set
// of 16 holds two blocks side by side, so a group's dimension is four lane
// sets; every lane takes the same steps as in the AVX2 build.
template <int kGroups>
inline KAVREL_WIDE512_TARGET __attribute__((always_inline)) void first_pass_groups512(
    const float* x, const float* root, const float* scaled, const float* constant,
    std::size_t group, int veclen, float* out, Float16* best, Float16* nan) {
  constexpr int kSets = kGroupBlocks * kFloatLanes / 16;
  constexpr std::size_t kStep = kGroupBlocks * kFloatLanes;
  Float16 acc[kGroups * kSets] = {}, r, c;
  for (int i = 0; i < veclen; ++i) {
    const Float16 xi = _mm512_set1_ps(x[i]);
    for (int g = 0; g < kGroups; ++g) {
      for (int q = 0; q < kSets; ++q) {
        load_lanes(&r, root + g * group + i * kStep + q * 16);
        load_lanes(&c, scaled + g * group + i * kStep + q * 16);
        const Float16 e = _mm512_fmsub_ps(r, xi, c);
        acc[g * kSets + q] = _mm512_fmadd_ps(e, e, acc[g * kSets + q]);
      }
    }
  }
  for (int q = 0; q < kGroups * kSets; ++q) {
    Float16 k;
    load_lanes(&k, constant + q * 16);
    const Float16 s = k - 0.5f * acc[q];
    store_lanes(out + q * 16, s);
    *best = s > *best ? s : *best;
    *nan = s != s ? Float16{} + 1.0f : *nan;
  }
}
#endif

// Double-precision scores of the listed mixtures from mixture-major rows of
// `padded` values (zeros beyond the vector length): four partial sums over
// the dimensions, added at the end. Four mixtures at a time, so that four
// sums are under way (one alone waits on each addition); each mixture's
// sums take the same steps in the same order either way.
#define KAVREL_EXACT_PASS_STEP(q) \
  load_lanes(&m, mu[q] + i);      \
  load_lanes(&v, iv[q] + i);      \
  d = vx - m;                     \
  acc[q] += d * d * v;

KAVREL_INLINE_BODY void exact_pass_body(const double* x, const double* mean, const double* ivar,
                                        const double* constant, const int* index, int count,
                                        int padded, double* out) {
  int k = 0;
  for (; k + 4 <= count; k += 4) {
    const double* mu[4];
    const double* iv[4];
    for (int q = 0; q < 4; ++q) {
      const std::size_t row = static_cast<std::size_t>(index[k + q]) * padded;
      mu[q] = mean + row;
      iv[q] = ivar + row;
    }
    Double4 acc[4] = {}, vx, m, v, d;
    for (int i = 0; i < padded; i += 4) {
      load_lanes(&vx, x + i);
      KAVREL_EXACT_PASS_STEP(0)
      KAVREL_EXACT_PASS_STEP(1)
      KAVREL_EXACT_PASS_STEP(2)
      KAVREL_EXACT_PASS_STEP(3)
    }
    for (int q = 0; q < 4; ++q) {
      out[k + q] =
          constant[index[k + q]] - 0.5 * ((acc[q][0] + acc[q][2]) + (acc[q][1] + acc[q][3]));
    }
  }
  for (; k < count; ++k) {
    const std::size_t row = static_cast<std::size_t>(index[k]) * padded;
    const double* mu[1] = {mean + row};
    const double* iv[1] = {ivar + row};
    Double4 acc[1] = {}, vx, m, v, d;
    for (int i = 0; i < padded; i += 4) {
      load_lanes(&vx, x + i);
      KAVREL_EXACT_PASS_STEP(0)
    }
    out[k] = constant[index[k]] - 0.5 * ((acc[0][0] + acc[0][2]) + (acc[0][1] + acc[0][3]));
  }
}
#undef KAVREL_EXACT_PASS_STEP

// The plain build's lane sets take two registers each: four sums fill them.
bool first_pass_plain(const float* x, const float* root, const float* scaled,
                      const float* constant, int blocks, int veclen, float* out, float* best) {
  return first_pass_body<float, 4>(x, root, scaled, constant, blocks, veclen, out, best);
}

void exact_pass_plain(const double* x, const double* mean, const double* ivar,
                      const double* constant, const int* index, int count, int padded,
                      double* out) {
  exact_pass_body(x, mean, ivar, constant, index, count, padded, out);
}

#ifdef KAVREL_HAVE_WIDE_PATH
KAVREL_FUSED_TARGET __attribute__((flatten)) bool first_pass_wide(
    const float* x, const float* root, const float* scaled, const float* constant, int blocks,
    int veclen, float* out, float* best) {
  // Eight sums, the broadcast input and the step's terms fit sixteen registers.
  return first_pass_body<FloatLanes, 8>(x, root, scaled, constant, blocks, veclen, out, best);
}

// Whole groups two and then one at a time, the rest (a group of fewer
// blocks) as on the AVX2 path.
KAVREL_WIDE512_TARGET bool first_pass_wide512(const float* x, const float* root,
                                              const float* scaled, const float* constant,
                                              int blocks, int veclen, float* out, float* best) {
  const std::size_t group = static_cast<std::size_t>(kGroupBlocks) * veclen * kFloatLanes;
  Float16 top = Float16{} - std::numeric_limits<float>::infinity(), nan = {};
  int b = 0;
  for (; b + 2 * kGroupBlocks <= blocks; b += 2 * kGroupBlocks) {
    const std::size_t start = static_cast<std::size_t>(b) * veclen * kFloatLanes;
    first_pass_groups512<2>(x, root + start, scaled + start, constant + b * kFloatLanes, group,
                            veclen, out + b * kFloatLanes, &top, &nan);
  }
  for (; b + kGroupBlocks <= blocks; b += kGroupBlocks) {
    const std::size_t start = static_cast<std::size_t>(b) * veclen * kFloatLanes;
    first_pass_groups512<1>(x, root + start, scaled + start, constant + b * kFloatLanes, group,
                            veclen, out + b * kFloatLanes, &top, &nan);
  }
  float t = top[0];
  bool any_nan = nan[0] != 0.0f;
  for (int l = 1; l < 16; ++l) {
    t = t > top[l] ? t : top[l];
    any_nan |= nan[l] != 0.0f;
  }
  if (b < blocks) {
    const std::size_t start = static_cast<std::size_t>(b) * veclen * kFloatLanes;
    float rest;
    any_nan |= first_pass_wide(x, root + start, scaled + start, constant + b * kFloatLanes,
                               blocks - b, veclen, out + b * kFloatLanes, &rest);
    t = t > rest ? t : rest;
  }
  *best = t;
  return any_nan;
}

KAVREL_WIDE_TARGET void exact_pass_wide(const double* x, const double* mean, const double* ivar,
                                        const double* constant, const int* index, int count,
                                        int padded, double* out) {
  exact_pass_body(x, mean, ivar, constant, index, count, padded, out);
}
#endif

// Sum over the lanes of `blocks` blocks of e^(score - best), single
// precision, for scores at most `best`: v = k ln 2 + r with |r| <= ln 2 / 2,
// e^r by its Taylor series to the 6th power (relative error below 3e-7 with
// the rounding), times 2^k put into the exponent; scores more than 87 below
// the best count as 87 below (a term below 2e-38).
KAVREL_INLINE_BODY float exp_sum_body(const float* score, int blocks, float best) {
  const float shifter = 12582912.0f;  // 1.5 * 2^23
  FloatLanes sum = {};
  for (int b = 0; b < blocks; ++b) {
    FloatLanes v;
    load_lanes(&v, score + b * kFloatLanes);
    v = v - best;
    v = v < -87.0f ? FloatLanes{} - 87.0f : v;
    const FloatLanes k = (v * 1.44269504f + shifter) - shifter;
    const FloatLanes r = (v - k * 0.693359375f) - k * -2.12194440e-4f;
    FloatLanes p = r * (1.0f / 720.0f) + 1.0f / 120.0f;
    p = p * r + 1.0f / 24.0f;
    p = p * r + 1.0f / 6.0f;
    p = p * r + 0.5f;
    p = p * r + 1.0f;
    p = p * r + 1.0f;
    const Int8 e = (__builtin_convertvector(k, Int8) + 127) << 23;
    FloatLanes scale;
    std::memcpy(&scale, &e, sizeof scale);
    sum += p * scale;
  }
  float total = 0.0f;
  for (int l = 0; l < kFloatLanes; ++l) total += sum[l];
  return total;
}

float exp_sum_plain(const float* score, int blocks, float best) {
  return exp_sum_body(score, blocks, best);
}

#ifdef KAVREL_HAVE_WIDE_PATH
KAVREL_WIDE_TARGET float exp_sum_wide(const float* score, int blocks, float best) {
  return exp_sum_body(score, blocks, best);
}
#endif

// For every mask of a block's lanes, the lanes it sets in order (the rest
// zero) and their count.
struct LaneList {
  std::int32_t lanes[kFloatLanes];
  int count;
};
struct LaneLists {
  LaneList list[1 << kFloatLanes];
};
constexpr LaneLists make_lane_lists() {
  LaneLists t{};
  for (unsigned mask = 0; mask < (1u << kFloatLanes); ++mask) {
    int n = 0;
    for (int l = 0; l < kFloatLanes; ++l) {
      if (mask >> l & 1u) t.list[mask].lanes[n++] = l;
    }
    t.list[mask].count = n;
  }
  return t;
}
constexpr LaneLists kLaneLists = make_lane_lists();

// Lists the mixtures scoring at least `keep` in mixture order (index,
// score) and, of those, the ones at least `rescore` with their places in the
// list (exact_index, exact_position, *exact of them); returns the count. Each
// block's lanes at or above `keep` as a mask; the mixtures it names are
// written as one lane set from a table of the masks' lane lists (the padding
// lanes of the last block never count); the second pass's choice is made
// without branches (it is taken about as often as not). `index` has room for
// a lane set beyond the last mixture.
template <typename Mask>
KAVREL_INLINE_BODY int list_near_best_body(Mask mask_of, const float* fast, int blocks, int mixnum,
                                           float keep, float rescore, int* index, double* score,
                                           int* exact_index, int* exact_position, int* exact) {
  const FloatLanes kept = FloatLanes{} + keep;
  const int last = blocks - 1;
  const unsigned tail = (1u << (mixnum - last * kFloatLanes)) - 1u;
  int count = 0;
  for (int b = 0; b < blocks; ++b) {
    FloatLanes f;
    load_lanes(&f, fast + b * kFloatLanes);
    unsigned mask = mask_of(f >= kept);
    if (b == last) mask &= tail;
    if (mask == 0) continue;
    const LaneList& list = kLaneLists.list[mask];
    Int8 lanes;
    load_lanes(&lanes, list.lanes);
    store_lanes(index + count, lanes + b * kFloatLanes);
    count += list.count;
  }
  int n = 0;
  for (int k = 0; k < count; ++k) {
    const float f = fast[index[k]];
    score[k] = f;
    exact_index[n] = index[k];
    exact_position[n] = k;
    n += f >= rescore;
  }
  *exact = n;
  return count;
}

struct PlainMask {
  KAVREL_INLINE_BODY unsigned operator()(const Int8& m) const { return lane_mask(m); }
};

int list_near_best_plain(const float* fast, int blocks, int mixnum, float keep, float rescore,
                         int* index, double* score, int* exact_index, int* exact_position,
                         int* exact) {
  return list_near_best_body(PlainMask(), fast, blocks, mixnum, keep, rescore, index, score,
                             exact_index, exact_position, exact);
}

#ifdef KAVREL_HAVE_WIDE_PATH
struct WideMask {
  inline KAVREL_WIDE_TARGET unsigned operator()(const Int8& m) const {
    return static_cast<unsigned>(_mm256_movemask_ps(reinterpret_cast<__m256>(m)));
  }
};

KAVREL_WIDE_TARGET __attribute__((flatten)) int list_near_best_wide(
    const float* fast, int blocks, int mixnum, float keep, float rescore, int* index,
    double* score, int* exact_index, int* exact_position, int* exact) {
  return list_near_best_body(WideMask(), fast, blocks, mixnum, keep, rescore, index, score,
                             exact_index, exact_position, exact);
}

// The AVX-512 build of list_near_best_body: sixteen mixtures a step, the
// lanes at or above `keep` (and, of those, at or above `rescore`) packed to
// the front of a lane set by the lane mask and stored as far as they go (the
// padding lanes of the last block never count); a listed mixture's place in
// the list is the count before it plus its rank among the listed lanes. The
// same lists, scores and places, without a branch per block.
KAVREL_WIDE512_TARGET int list_near_best_wide512(const float* fast, int mixnum, float keep,
                                                 float rescore, int* index, double* score,
                                                 int* exact_index, int* exact_position,
                                                 int* exact) {
  const __m512 kept = _mm512_set1_ps(keep), again = _mm512_set1_ps(rescore);
  const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  auto first = [](int n) { return static_cast<__mmask16>(n >= 16 ? 0xffffu : (1u << n) - 1u); };
  int count = 0, n = 0;
  for (int m = 0; m < mixnum; m += 16) {
    const __mmask16 valid = first(mixnum - m);
    const __m512 f = _mm512_maskz_loadu_ps(valid, fast + m);
    const __mmask16 listed = _mm512_mask_cmp_ps_mask(valid, f, kept, _CMP_GE_OQ);
    const __mmask16 rescored = _mm512_mask_cmp_ps_mask(listed, f, again, _CMP_GE_OQ);
    const int listed_count = __builtin_popcount(listed);
    const int rescored_count = __builtin_popcount(rescored);
    const __m512i mixture = _mm512_add_epi32(lanes, _mm512_set1_epi32(m));
    _mm512_mask_storeu_epi32(index + count, first(listed_count),
                             _mm512_maskz_compress_epi32(listed, mixture));
    const Float16 listed_scores = _mm512_maskz_compress_ps(listed, f);
    const Float8 low =
        __builtin_shufflevector(listed_scores, listed_scores, 0, 1, 2, 3, 4, 5, 6, 7);
    const Float8 high =
        __builtin_shufflevector(listed_scores, listed_scores, 8, 9, 10, 11, 12, 13, 14, 15);
    _mm512_mask_storeu_pd(score + count, static_cast<__mmask8>(first(listed_count)),
                          __builtin_convertvector(low, Double8));
    if (listed_count > 8) {
      _mm512_mask_storeu_pd(score + count + 8, static_cast<__mmask8>(first(listed_count - 8)),
                            __builtin_convertvector(high, Double8));
    }
    // Lane l of the listed gets its rank among them.
    const __m512i place = _mm512_add_epi32(_mm512_maskz_expand_epi32(listed, lanes),
                                           _mm512_set1_epi32(count));
    _mm512_mask_storeu_epi32(exact_index + n, first(rescored_count),
                             _mm512_maskz_compress_epi32(rescored, mixture));
    _mm512_mask_storeu_epi32(exact_position + n, first(rescored_count),
                             _mm512_maskz_compress_epi32(rescored, place));
    count += listed_count;
    n += rescored_count;
  }
  *exact = n;
  return count;
}
#endif

int round_up(int n, int step) { return (n + step - 1) / step * step; }

}  // namespace

MixtureScorer::MixtureScorer(const GMM& model) { assign(model); }

std::size_t MixtureScorer::position(int m, int i) const {
  const int block = m / kFloatLanes;
  const int group = block - block % kGroupBlocks;
  const int blocks = static_cast<int>(fast_.size()) / kFloatLanes;
  const int size = std::min(kGroupBlocks, blocks - group);
  return (static_cast<std::size_t>(group) * veclen_ + static_cast<std::size_t>(i) * size +
          (block - group)) * kFloatLanes + m % kFloatLanes;
}

void MixtureScorer::assign(const GMM& model) {
  veclen_ = model.get_veclen();
  mixnum_ = model.get_mixnum();
  const int fmix = round_up(mixnum_, kFloatLanes);
  padded_ = round_up(veclen_, 4);
  // Both tables start on a 64-byte boundary, so that no load of a lane set
  // straddles two cache lines.
  table_size_ = static_cast<std::size_t>(fmix) * veclen_;
  terms_.assign(2 * table_size_ + kAlignFloats, 0.0f);
  const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(terms_.data()) % 64 / 4;
  table_offset_ = misalignment ? kAlignFloats - misalignment : 0;
  constant_.assign(fmix, kPaddingConstant);
  dmean_.assign(static_cast<std::size_t>(mixnum_) * padded_, 0.0);
  divar_.assign(static_cast<std::size_t>(mixnum_) * padded_, 0.0);
  dconstant_.resize(mixnum_);
  x_.assign(veclen_, 0.0f);
  dx_.assign(padded_, 0.0);
  fast_.resize(fmix);
  exact_index_.resize(mixnum_);
  exact_position_.resize(mixnum_);
  exact_.resize(mixnum_);
  // A block's lane list is written whole: room for one beyond the last.
  index_.resize(mixnum_ + kFloatLanes);
  score_.resize(mixnum_);
  linear_.resize(mixnum_);
  max_ivar_.assign(veclen_, 0.0);
  max_mean_energy_ = 0.0;
  max_constant_ = -std::numeric_limits<double>::infinity();
  max_abs_constant_ = 0.0;
  for (int m = 0; m < mixnum_; ++m) {
    const double* mean = model.get_mean(m);
    const double* variance = model.get_variance(m);
    for (int i = 0; i < veclen_; ++i) {
      const std::size_t f = position(m, i);
      const std::size_t d = static_cast<std::size_t>(m) * padded_ + i;
      dmean_[d] = mean[i];
      divar_[d] = 1.0 / variance[i];
      root_ivar()[f] = static_cast<float>(std::sqrt(divar_[d]));
      scaled_mean()[f] = static_cast<float>(double(root_ivar()[f]) * mean[i]);
    }
    // The score's constant part: ln weight - gconst / 2.
    dconstant_[m] = model.get_bweight(m) - 0.5 * calc_gconst(veclen_, variance);
    constant_[m] = static_cast<float>(dconstant_[m]);
    double energy = 0.0;
    for (int i = 0; i < veclen_; ++i) {
      const double iv = 1.0 / variance[i];
      max_ivar_[i] = std::max(max_ivar_[i], iv);
      energy += iv * mean[i] * mean[i];
    }
    max_mean_energy_ = std::max(max_mean_energy_, energy);
    max_constant_ = std::max(max_constant_, dconstant_[m]);
    max_abs_constant_ = std::max(max_abs_constant_, std::fabs(dconstant_[m]));
  }
}

void MixtureScorer::set_mean(int m, const double* mean) {
  for (int i = 0; i < veclen_; ++i) {
    const std::size_t f = position(m, i);
    dmean_[static_cast<std::size_t>(m) * padded_ + i] = mean[i];
    scaled_mean()[f] = static_cast<float>(double(root_ivar()[f]) * mean[i]);
  }
  // The error bound needs a sum of ivar * mean^2 at least as large as any mixture's.
  double energy = 0.0;
  for (int i = 0; i < veclen_; ++i) {
    energy += divar_[static_cast<std::size_t>(m) * padded_ + i] * mean[i] * mean[i];
  }
  max_mean_energy_ = std::max(max_mean_energy_, energy);
}

bool MixtureScorer::first_pass(const double* x) {
  for (int i = 0; i < veclen_; ++i) {
    x_[i] = static_cast<float>(x[i]);
    dx_[i] = x[i];
  }
  const int fblocks = static_cast<int>(fast_.size()) / kFloatLanes;
  bool nan;
#ifdef KAVREL_HAVE_WIDE_PATH
  if (use_wide512_path()) {
    nan = first_pass_wide512(x_.data(), root_ivar(), scaled_mean(), constant_.data(), fblocks,
                             veclen_, fast_.data(), &first_best_);
  } else if (use_wide_path()) {
    nan = first_pass_wide(x_.data(), root_ivar(), scaled_mean(), constant_.data(), fblocks,
                          veclen_, fast_.data(), &first_best_);
  } else
#endif
  {
    nan = first_pass_plain(x_.data(), root_ivar(), scaled_mean(), constant_.data(), fblocks,
                           veclen_, fast_.data(), &first_best_);
  }
  return !nan;
}

// The first pass's score of mixture m, f, against the exact one, e: each term
// is t^2 with t = r x - r mean (r = sqrt(ivar)) computed as fl(fl(r') fl(x) -
// fl(r' mean)), r' the rounded root, u = 2^-24: the rounding of x, of the
// product r' x (on the plain path; fused on the wide one) and of r' mean
// moves t by at most 2 u r (|x| + |mean|) apart from relative errors, and the
// rounding of r' and of the subtraction multiply t by at most 1 + 2u; so the
// sum S of ivar d^2 (d = x - mean) moves by at most 2 u' sqrt(S Q) + u'^2 Q
// (Cauchy-Schwarz, u' a little above 2u), Q = sum of ivar (|x| + |mean|)^2
// <= 2 (sum of max_ivar x^2 + max_mean_energy); the relative errors (4u from
// the root and the subtraction, u from the square, (n - 1) u from the sum of
// positive terms) add (n + 4) u S; the constant and the last subtraction
// u (|c| + |f|) each. S = 2 (c - e).
// Every mixture the two results weigh at all (within kSpan, with margin, of
// the best) has S <= 2 (max_constant - best + 45), so one bound E serves
// them; those further down weigh below e^-44 in both, as long as E stays
// small, which is asked of it. Then the estimate, the first-pass scores
// added in the linear domain, lies within E + 2e-5 of the exact total, and
// log_density within E + 2.6e-4 (it adds some first-pass scores, and
// addlog's rule drops terms of less than 1e-6 of the sum, at most 256e-6 of
// it in all): within 2 E + 3e-4 of each other, rounded up.
bool MixtureScorer::estimate_log_density(const double* x, double* estimate, double* error) {
  double best;
  if (!estimate_bounds(x, &best, error)) return false;
  *estimate = estimate_after_bounds();
  return true;
}

bool MixtureScorer::estimate_bounds(const double* x, double* best_score, double* error) {
  if (mixnum_ == 0 || !first_pass(x)) return false;
  const float best = first_best_;
  // Far above log_total's floor, where it adds in the linear domain.
  if (!std::isfinite(best) || !(best > -900000.0f)) return false;
  const double u = 1.0 / (1 << 24) * 1.01;
  double q = max_mean_energy_;
  for (int i = 0; i < veclen_; ++i) q += max_ivar_[i] * dx_[i] * dx_[i];
  q *= 2.0;
  const double s = 2.0 * (max_constant_ - best + kSpan + 5.0);
  const double w = 2.0 * u;  // u' above
  const double e = 0.5 * ((veclen_ + 4) * u * s + 2.0 * w * std::sqrt(s * q) + w * w * q) +
                   u * (max_abs_constant_ + std::fabs(double(best)) + kSpan + 5.0);
  // Beyond these the far mixtures' own errors could bring them near the best.
  if (!(e < 0.01) || !(s < 1e6) || !(q < 1e20)) return false;
  *best_score = double(best);
  *error = 2.0 * e + 4e-4;
  return true;
}

// The estimate is best + ln(sum) with sum the first-pass terms e^(score -
// best), each at most 1 (to the exponential's 3e-7) and the best's exactly 1:
// ln(sum) lies in 0 .. ln(mixtures with the padding) + their single-precision
// rounding (below 2e-5 for up to a few thousand), rounded up.
double MixtureScorer::estimate_spread() const {
  return std::log(static_cast<double>(fast_.size())) + 1e-4;
}

double MixtureScorer::estimate_after_bounds() {
  const int fblocks = static_cast<int>(fast_.size()) / kFloatLanes;
  const float best = first_best_;
  float sum;
#ifdef KAVREL_HAVE_WIDE_PATH
  if (use_wide_path()) {
    sum = exp_sum_wide(fast_.data(), fblocks, best);
  } else
#endif
  {
    sum = exp_sum_plain(fast_.data(), fblocks, best);
  }
  return double(best) + std::log(double(sum));
}

int MixtureScorer::score_near_best(const double* x, double span, double exact_span) {
  const bool wide = use_wide_path();
  const int fblocks = static_cast<int>(fast_.size()) / kFloatLanes;
  const bool nan = !first_pass(x);

  // A mixture of weight 0 scores -inf and is simply never listed; a NaN or
  // an infinite best (a vector or model beyond single precision) sends every
  // mixture to the second pass.
  const float best = first_best_;
  const bool finite = !nan && std::isfinite(best);
  reference_ = finite ? best : std::numeric_limits<double>::quiet_NaN();
  // Listed: every mixture within kSpan of the best; scored again in double
  // precision: those within kExactSpan. Single-precision rounding of a sum of
  // veclen positive terms stays well inside the margin.
  int count = 0, exact = 0;
  if (finite) {
    span = std::min(span, kSpan);
    exact_span = std::min(exact_span, kExactSpan);
    const double margin = 1.0 + (veclen_ + 8) * 1.2e-7 * (std::fabs(double(best)) + span);
    const float keep = static_cast<float>(double(best) - span - margin);
    const float rescore = static_cast<float>(double(best) - exact_span - margin);
#ifdef KAVREL_HAVE_WIDE_PATH
    if (wide && use_wide512_path()) {
      count = list_near_best_wide512(fast_.data(), mixnum_, keep, rescore, index_.data(),
                                     score_.data(), exact_index_.data(), exact_position_.data(),
                                     &exact);
    } else if (wide) {
      count = list_near_best_wide(fast_.data(), fblocks, mixnum_, keep, rescore, index_.data(),
                                  score_.data(), exact_index_.data(), exact_position_.data(),
                                  &exact);
    } else
#endif
    {
      count = list_near_best_plain(fast_.data(), fblocks, mixnum_, keep, rescore, index_.data(),
                                   score_.data(), exact_index_.data(), exact_position_.data(),
                                   &exact);
    }
  } else {
    for (int m = 0; m < mixnum_; ++m) {
      exact_index_[exact] = m;
      exact_position_[exact++] = count;
      index_[count++] = m;
    }
  }
#ifdef KAVREL_HAVE_WIDE_PATH
  if (wide) {
    exact_pass_wide(dx_.data(), dmean_.data(), divar_.data(), dconstant_.data(),
                    exact_index_.data(), exact, padded_, exact_.data());
  } else
#endif
  {
    exact_pass_plain(dx_.data(), dmean_.data(), divar_.data(), dconstant_.data(),
                     exact_index_.data(), exact, padded_, exact_.data());
  }
  for (int j = 0; j < exact; ++j) score_[exact_position_[j]] = exact_[j];
  return count;
}

double MixtureScorer::log_total(int count, double* posterior) {
  // The first pass's best is within its rounding of the exact best: as good
  // a reference for the exponentials, known without another pass.
  double best = reference_;
  if (!std::isfinite(best)) {
    best = -std::numeric_limits<double>::infinity();
    for (int k = 0; k < count; ++k) best = std::max(best, score_[k]);
  }
  // Far above the floor (every listed score then is too) and finite: in the
  // linear domain, relative to the best, one exponential per mixture.
  if (best > kLogFloor + 4 * kSpan && best < std::numeric_limits<double>::max()) {
    double* w = linear_.data();
    for (int k = 0; k < count; ++k) w[k] = score_[k] - best;
    exp_array(w, w, count);
    // addlog's rule: of two terms, one below 1e-6 of the other is dropped.
    // Both tests compare the running sum with values known beforehand, so
    // that each step waits only on one comparison and one addition.
    const double ratio = std::exp(LOG_ADDMIN), inverse = 1.0 / ratio;
    // Two-lane values, so that the choices are selections, not branches
    // (which way they go follows no pattern); one lane is used.
    typedef double Double2 __attribute__((vector_size(2 * sizeof(double))));
    Double2 sum = {w[0], 0.0};
    for (int k = 1; k < count; ++k) {
      const Double2 term = {w[k], 0.0};
      const Double2 above = term * inverse, below = term * ratio, added = sum + term;
      sum = sum > above ? sum : sum < below ? term : added;
    }
    if (posterior) {
      const double scale = 1.0 / sum[0];
      for (int k = 0; k < count; ++k) posterior[k] = w[k] * scale;
    }
    return best + std::log(sum[0]);
  }
  double total = kLogFloor;
  for (int k = 0; k < count; ++k) total = addlog(total, score_[k]);
  if (posterior) {
    for (int k = 0; k < count; ++k) posterior[k] = std::exp(score_[k] - total);
  }
  return total;
}

double MixtureScorer::log_density(const double* x) {
  return log_total(score_near_best(x), nullptr);
}
