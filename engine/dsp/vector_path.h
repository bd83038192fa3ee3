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

#include <cstring>

// Four doubles and eight floats as one value: a loop over them is one vector
// operation on the wide path, two on the plain one. Loads and stores go
// through memcpy, so no alignment is assumed.
typedef double Double4 __attribute__((vector_size(4 * sizeof(double))));
typedef float Float8 __attribute__((vector_size(8 * sizeof(float))));

template <typename Lanes, typename T>
KAVREL_INLINE_BODY void load_lanes(Lanes* v, const T* p) {
  std::memcpy(v, p, sizeof *v);
}

template <typename Lanes, typename T>
KAVREL_INLINE_BODY void store_lanes(T* p, const Lanes& v) {
  std::memcpy(p, &v, sizeof v);
}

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
