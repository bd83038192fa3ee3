#ifndef KAVREL_TOOLS_FRAMESET_H
#define KAVREL_TOOLS_FRAMESET_H

#include <cstddef>
#include <vector>

// Training vectors of one dimension, stored row after row.
struct FrameSet {
  explicit FrameSet(int dimension) : dim(dimension) {}

  std::size_t size() const { return dim > 0 ? values.size() / dim : 0; }
  const double* row(std::size_t i) const { return &values[i * dim]; }
  void append(const double* frame) { values.insert(values.end(), frame, frame + dim); }

  int dim;
  std::vector<double> values;
};

#endif  // KAVREL_TOOLS_FRAMESET_H
