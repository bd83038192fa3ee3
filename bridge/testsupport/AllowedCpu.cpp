/*
 * Scans the affinity mask from the top, falling back to CPU 0.
 */
#include "AllowedCpu.h"

#include <sched.h>

int lastAllowedCpu() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) return 0;
  for (int cpu = CPU_SETSIZE - 1; cpu > 0; --cpu) {
    if (CPU_ISSET(cpu, &mask)) return cpu;
  }
  return 0;
}
