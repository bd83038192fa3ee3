#ifndef KAVREL_DSP_ADDLOG_H
#define KAVREL_DSP_ADDLOG_H

// Log-domain addition: ln(e^a + e^b). When the smaller term is below
// LOG_ADDMIN relative to the larger one it is dropped, and the result never
// falls below -1000000 so that folds over empty or impossible terms stay finite.
extern const double LOG_ADDMIN;

double addlog(double a, double b);

// y[i] = addlog(a[i], b[i]) for i < n, the same up to the rounding of the
// array exponentials and logarithms (fast_math.h): for whole rows at once, a
// vector loop instead of a call of exp and log per pair. y may be a or b.
void addlog_array(const double* a, const double* b, double* y, int n);

#endif  // KAVREL_DSP_ADDLOG_H
