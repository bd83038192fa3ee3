#ifndef KAVREL_TOOLS_GMMWRITER_H
#define KAVREL_TOOLS_GMMWRITER_H

#include <ostream>

#include "gmm.h"

// Writes a model in the engine's model-file format: vector length, mixture
// count, then per mixture its weight and one "mean variance" line per
// dimension. Values keep 17 significant digits so a model reads back exactly.
void write_gmm(const GMM& model, std::ostream& out);

#endif  // KAVREL_TOOLS_GMMWRITER_H
