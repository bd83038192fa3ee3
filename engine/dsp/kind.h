#ifndef KAVREL_DSP_KIND_H
#define KAVREL_DSP_KIND_H

#include <string>
#include <vector>

// A feature kind: component names joined by "+" ("pow+cep+dpow+dcep"). The
// components of a vector of this kind follow each other in the order of the
// names; "cep", "dcep" and "ddcep" hold ceplen values, the other six one each.
class KIND {
 public:
  explicit KIND(int ceplen);
  KIND(int ceplen, const std::string& kind);
  KIND(int ceplen, const std::vector<std::string>& kinds);
  virtual ~KIND() = default;

  // Appends the names of a "+"-joined string, skipping empty pieces. Returns
  // false at the first unknown name; the names before it stay appended.
  bool add(const std::string& kind);
  // Adds each string in turn; false at the first failure.
  bool add(const std::vector<std::string>& kinds);

  bool has(const std::string& name) const;
  // Whether every name of the other kind is in this one.
  bool has(const KIND& other) const;
  void clear();

  int size() const { return static_cast<int>(names_.size()); }
  const std::string& operator[](int i) const { return names_.at(i); }
  const std::vector<std::string>& names() const { return names_; }
  int get_ceplen() const { return ceplen_; }
  int get_veclen() const { return veclen_; }

  // The pieces of a "+"-joined string, empty pieces skipped, unknown names kept.
  static std::vector<std::string> split(const std::string& kind);
  // Number of values of a component name; 0 for a name that is not one.
  static int component_size(const std::string& name, int ceplen);

 private:
  int ceplen_;
  std::vector<std::string> names_;
  int veclen_ = 0;
};

// Maps a vector of one kind to a vector of another by picking components.
class KIND_CONV {
 public:
  // For every target name, the values of the first equal source name; target
  // names missing from the source contribute nothing.
  KIND_CONV(const KIND& from, const KIND& to);
  virtual ~KIND_CONV() = default;

  // Throws std::invalid_argument when x is shorter than the source kind.
  std::vector<double> conv(const std::vector<double>& x) const;
  // Allocation-free form: src holds the source kind's values, dst receives
  // get_veclen() values.
  void conv(const double* src, double* dst) const;

  const std::vector<int>& get_index() const { return index_; }
  int get_veclen() const { return static_cast<int>(index_.size()); }

 private:
  int src_veclen_;
  std::vector<int> index_;
};

#endif  // KAVREL_DSP_KIND_H
