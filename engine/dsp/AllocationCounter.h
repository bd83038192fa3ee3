#ifndef KAVREL_DSP_ALLOCATIONCOUNTER_H_
#define KAVREL_DSP_ALLOCATIONCOUNTER_H_

// For tests and benchmarks that check a processing loop allocates nothing:
// linking the kavrel_allocation_counter object library replaces the global
// operator new of that executable with one that counts.

// Heap allocations through operator new since the program started.
long HeapAllocations();

#endif  // KAVREL_DSP_ALLOCATIONCOUNTER_H_
