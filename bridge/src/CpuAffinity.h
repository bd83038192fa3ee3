#ifndef BREVAN_CPU_AFFINITY_H
#define BREVAN_CPU_AFFINITY_H

// Keeps the calling process, and every thread and child it starts afterwards,
// on one CPU. The bridge and its engines hand each record on to each other:
// where waking a process on another core costs an interrupt between cores (on
// a virtual machine above all) and brings it up with cold caches, keeping them
// together on one core halves their CPU time at real time.
// False, with errno set, when `cpu` is not a CPU this process may run on.
bool keepOnCpu(int cpu);

#endif  // BREVAN_CPU_AFFINITY_H
