#ifndef KAVREL_DSP_ADDLOG_H
#define KAVREL_DSP_ADDLOG_H

// Log-domain addition: ln(e^a + e^b). When the smaller term is below
// LOG_ADDMIN relative to the larger one it is dropped, and the result never
// falls below -1000000 so that folds over empty or impossible terms stay finite.
extern const double LOG_ADDMIN;

double addlog(double a, double b);

#endif  // KAVREL_DSP_ADDLOG_H
