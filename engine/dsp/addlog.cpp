#include "addlog.h"

#include <algorithm>
#include <cmath>

#include "fast_math.h"

// ln(1e-6): beyond this ratio the smaller term changes nothing that matters.
const double LOG_ADDMIN = -13.815510557964274;

namespace {
const double kLogFloor = -1000000.0;
}  // namespace

double addlog(double a, double b) {
  const double hi = std::max(a, b);
  const double lo = std::min(a, b);
  const double d = lo - hi;
  if (d < LOG_ADDMIN) return std::max(hi, kLogFloor);
  return hi + std::log(1.0 + std::exp(d));
}

void addlog_array(const double* a, const double* b, double* y, int n) {
  // A chunk at a time, so that the scratch stays on the stack.
  constexpr int kChunk = 64;
  double hi[kChunk], d[kChunk], r[kChunk];
  for (int start = 0; start < n; start += kChunk) {
    const int count = std::min(kChunk, n - start);
    for (int i = 0; i < count; ++i) {
      hi[i] = std::max(a[start + i], b[start + i]);
      d[i] = std::min(a[start + i], b[start + i]) - hi[i];
    }
    exp_array(d, r, count);
    for (int i = 0; i < count; ++i) r[i] = 1.0 + r[i];
    log_array(r, r, count);
    for (int i = 0; i < count; ++i) {
      y[start + i] = d[i] < LOG_ADDMIN ? std::max(hi[i], kLogFloor) : hi[i] + r[i];
    }
  }
}
