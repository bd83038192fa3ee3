/*
 * Builds a one-CPU mask for the kernel, refusing numbers the mask cannot hold.
 */
#include "CpuAffinity.h"

#include <sched.h>

#include <cerrno>

bool keepOnCpu(int cpu) {
  if (cpu < 0 || cpu >= CPU_SETSIZE) {
    errno = EINVAL;
    return false;
  }
  cpu_set_t only;
  CPU_ZERO(&only);
  CPU_SET(cpu, &only);
  return sched_setaffinity(0, sizeof only, &only) == 0;
}
