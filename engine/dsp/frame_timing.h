#ifndef KAVREL_DSP_FRAME_TIMING_H
#define KAVREL_DSP_FRAME_TIMING_H

#include <climits>

// Frame lengths, shifts and pads are set in milliseconds and counted in
// samples: (int)(milliseconds * rate * 0.001 + 0.5); false when that does not
// fit an int.
inline bool MillisecondsToSamples(double milliseconds, int rate, int& out) {
  const double rounded = milliseconds * (rate * 0.001) + 0.5;
  if (!(rounded >= 0 && rounded < static_cast<double>(INT_MAX))) return false;
  out = static_cast<int>(rounded);
  return true;
}

// The same count, or -1 when it does not fit an int.
inline int MillisecondsToSamples(double milliseconds, int rate) {
  int samples = 0;
  return MillisecondsToSamples(milliseconds, rate, samples) ? samples : -1;
}

#endif  // KAVREL_DSP_FRAME_TIMING_H
