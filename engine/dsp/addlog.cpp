#include "addlog.h"

#include <algorithm>
#include <cmath>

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
