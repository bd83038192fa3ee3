#ifndef KAVREL_DSP_VECTOR_PATH_H
#define KAVREL_DSP_VECTOR_PATH_H

// One portable binary: the hot loops are written so that the compiler
// vectorises them, and built twice where it pays, once for the baseline
// instruction set (the plain path) and once for AVX2 (the wide path, marked
// KAVREL_WIDE_TARGET). The wide path is taken when the processor has AVX2 and
// FMA, unless the plain one is forced: by force_plain_path() in tests, or for a
// whole process by setting KAVREL_PLAIN_DSP=1 in its environment. Both paths
// compute the same operations in the same order, except the suppressor's
// single-precision loops, which fuse multiply-adds on the wide path.
#if defined(__x86_64__) && defined(__GNUC__)
#define KAVREL_HAVE_WIDE_PATH 1
#define KAVREL_WIDE_TARGET __attribute__((target("avx2")))
#define KAVREL_WIDE512_TARGET __attribute__((target("avx512f,avx2,fma")))
#endif

// The shared body of the two builds of a loop.
#define KAVREL_INLINE_BODY inline __attribute__((always_inline))

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

// Four doubles and eight floats as one value: a loop over them is one vector
// operation on the wide path, two on the plain one. Loads and stores go
// through memcpy, so no alignment is assumed.
typedef double Double4 __attribute__((vector_size(4 * sizeof(double))));
typedef float Float8 __attribute__((vector_size(8 * sizeof(float))));
// Sixteen floats and eight doubles: one lane set of the AVX-512 builds.
typedef float Float16 __attribute__((vector_size(16 * sizeof(float))));
typedef double Double8 __attribute__((vector_size(8 * sizeof(double))));
// What comparisons of Double4, Float8 and Float16 give: -1 in a lane where
// true, 0 where false (and integers of the same widths).
typedef std::int64_t Int4 __attribute__((vector_size(4 * sizeof(std::int64_t))));
typedef std::int32_t Int8 __attribute__((vector_size(8 * sizeof(std::int32_t))));
typedef std::int32_t Int16 __attribute__((vector_size(16 * sizeof(std::int32_t))));

// Bit l set where lane l of a comparison's result is true: the lanes folded
// by halves, a few vector operations instead of a test per lane.
KAVREL_INLINE_BODY unsigned lane_mask(const Int8& m) {
  typedef std::int32_t Int4x32 __attribute__((vector_size(4 * sizeof(std::int32_t))));
  typedef std::int32_t Int2x32 __attribute__((vector_size(2 * sizeof(std::int32_t))));
  const Int8 bits = m & Int8{1, 2, 4, 8, 16, 32, 64, 128};
  const Int4x32 q = __builtin_shufflevector(bits, bits, 0, 1, 2, 3) |
                    __builtin_shufflevector(bits, bits, 4, 5, 6, 7);
  const Int2x32 h = __builtin_shufflevector(q, q, 0, 1) | __builtin_shufflevector(q, q, 2, 3);
  return static_cast<unsigned>(h[0] | h[1]);
}

// Whether every lane of a Double4 comparison's result is true (for Float8,
// lane_mask(m) == 0xff). NaN compares false, so a lane holding one never
// passes.
KAVREL_INLINE_BODY bool all_lanes(const Int4& m) {
  typedef std::int64_t Int2x64 __attribute__((vector_size(2 * sizeof(std::int64_t))));
  const Int2x64 h = __builtin_shufflevector(m, m, 0, 1) & __builtin_shufflevector(m, m, 2, 3);
  return (h[0] & h[1]) == -1;
}

template <typename Lanes, typename T>
KAVREL_INLINE_BODY void load_lanes(Lanes* v, const T* p) {
  std::memcpy(v, p, sizeof *v);
}

template <typename Lanes, typename T>
KAVREL_INLINE_BODY void store_lanes(T* p, const Lanes& v) {
  std::memcpy(p, &v, sizeof v);
}

// Storage that starts on a cache line (64 bytes), for tables read a lane set
// at a time: with rows of whole cache lines no load straddles two lines.
template <typename T>
struct CacheLineAllocator {
  typedef T value_type;
  static constexpr std::size_t kAlignment = 64;
  CacheLineAllocator() = default;
  template <typename U>
  CacheLineAllocator(const CacheLineAllocator<U>&) {}
  T* allocate(std::size_t n) {
    return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(kAlignment)));
  }
  void deallocate(T* p, std::size_t) { ::operator delete(p, std::align_val_t(kAlignment)); }
  template <typename U>
  bool operator==(const CacheLineAllocator<U>&) const { return true; }
  template <typename U>
  bool operator!=(const CacheLineAllocator<U>&) const { return false; }
};
template <typename T>
using CacheLineVector = std::vector<T, CacheLineAllocator<T>>;

// True when the wide path runs.
bool use_wide_path();
// Whether the processor could run the wide path.
bool wide_path_available();
void force_plain_path(bool plain);

// A few wide loops whose lanes are independent of each other have a third
// build for AVX-512 (16 floats a step), taken on the wide path when the
// processor has it: each lane takes the same steps as in the AVX2 build, so
// the results are the same bits. force_wide256_path(true) keeps the AVX2
// build (tests compare the two).
bool use_wide512_path();
bool wide512_path_available();
void force_wide256_path(bool narrow);

#endif  // KAVREL_DSP_VECTOR_PATH_H
