#ifndef KAVREL_ENGINE_QIROASRENGINERUN_H_
#define KAVREL_ENGINE_QIROASRENGINERUN_H_

#include "QIROASREngineConfigure.h"

// The engine's run phase: builds the pipeline the settings name, opens the
// input and output channels and moves records through the pipeline until the
// input ends, an output write fails or an interrupt (SIGINT) arrives. Every
// failure is reported on standard error. True when the run ended at the end
// of the input or on an interrupt; false after a start-up failure (pipeline,
// channels), a processing failure or a failed output write.
//
// An interrupt also breaks a read that is blocked on a pipe or a terminal, so
// the engine then runs its end phase and stops at once instead of waiting for
// the next record.
bool RunEngine(const QIROASREngineConfigure& settings);

#endif  // KAVREL_ENGINE_QIROASRENGINERUN_H_
