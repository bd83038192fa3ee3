/*
 * Writes a model's sizes and parameters as text, turning log weights back into plain ones; the
 * caller's stream keeps the 17-digit precision afterwards.
 */
#include "GmmWriter.h"

#include <cmath>
#include <iomanip>

void write_gmm(const GMM& model, std::ostream& out) {
  const int dim = model.get_veclen();
  out << dim << '\n' << model.get_mixnum() << '\n' << std::setprecision(17);
  for (int m = 0; m < model.get_mixnum(); ++m) {
    out << std::exp(model.get_bweight(m)) << '\n';
    const double* mean = model.get_mean(m);
    const double* variance = model.get_variance(m);
    for (int i = 0; i < dim; ++i) out << mean[i] << ' ' << variance[i] << '\n';
  }
}
