#ifndef BREVAN_ALLOWED_CPU_H
#define BREVAN_ALLOWED_CPU_H

// The highest CPU the calling process may run on (0 when the mask cannot be
// read), so that a test or benchmark that keeps processes on one CPU works
// under any mask it is started with.
int lastAllowedCpu();

#endif  // BREVAN_ALLOWED_CPU_H
