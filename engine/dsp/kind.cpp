/*
 * Turns "+"-joined component names into an ordered list with a total length, and builds index
 * tables that rearrange a vector of one kind into another. The list and the tables take their
 * sizes from the same component table, so offsets agree with vector lengths.
 */
#include "kind.h"

#include <algorithm>
#include <stdexcept>

namespace {

struct Component {
  const char* name;
  bool per_cepstrum;  // ceplen values, else one
};

constexpr Component kComponents[] = {
    {"pow", false},   {"c0", false},   {"cep", true},   //
    {"dpow", false},  {"dc0", false},  {"dcep", true},  //
    {"ddpow", false}, {"ddc0", false}, {"ddcep", true},
};

}  // namespace

KIND::KIND(int ceplen) : ceplen_(ceplen) {}

KIND::KIND(int ceplen, const std::string& kind) : ceplen_(ceplen) { add(kind); }

KIND::KIND(int ceplen, const std::vector<std::string>& kinds) : ceplen_(ceplen) { add(kinds); }

std::vector<std::string> KIND::split(const std::string& kind) {
  std::vector<std::string> pieces;
  std::string::size_type begin = 0;
  while (begin <= kind.size()) {
    std::string::size_type end = kind.find('+', begin);
    if (end == std::string::npos) end = kind.size();
    if (end > begin) pieces.push_back(kind.substr(begin, end - begin));
    // Steps past the separator, or past the end after the last piece, which stops the loop. "pow+"
    // yields "pow", then an empty piece at position 4 that is skipped.
    begin = end + 1;
  }
  return pieces;
}

int KIND::component_size(const std::string& name, int ceplen) {
  for (const Component& c : kComponents) {
    if (name == c.name) return c.per_cepstrum ? ceplen : 1;
  }
  return 0;
}

bool KIND::add(const std::string& kind) {
  for (const std::string& name : split(kind)) {
    const int n = component_size(name, ceplen_);
    // With a ceplen of 0 the cepstral names also size to 0 and are refused like unknown ones.
    if (n == 0) return false;
    names_.push_back(name);
    veclen_ += n;
  }
  return true;
}

bool KIND::add(const std::vector<std::string>& kinds) {
  for (const std::string& kind : kinds) {
    if (!add(kind)) return false;
  }
  return true;
}

bool KIND::has(const std::string& name) const {
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

// Order, repeats and ceplen play no part, and an empty kind is contained in every kind.
bool KIND::has(const KIND& other) const {
  return std::all_of(other.names_.begin(), other.names_.end(),
                     [this](const std::string& name) { return has(name); });
}

void KIND::clear() {
  names_.clear();
  veclen_ = 0;
}

// Walks the source for each target name, adding up sizes until the name matches. With ceplen 2,
// "pow+c0+cep" to "cep+pow" puts cep at offset 2 and pow at 0, giving {2, 3, 0}.
KIND_CONV::KIND_CONV(const KIND& from, const KIND& to) : src_veclen_(from.get_veclen()) {
  for (int t = 0; t < to.size(); ++t) {
    int offset = 0;
    for (int s = 0; s < from.size(); ++s) {
      const int n = KIND::component_size(from[s], from.get_ceplen());
      if (from[s] == to[t]) {
        for (int i = 0; i < n; ++i) index_.push_back(offset + i);
        break;
      }
      offset += n;
    }
  }
}

std::vector<double> KIND_CONV::conv(const std::vector<double>& x) const {
  // Every index lies below src_veclen_, so this check covers all reads; extra values at the end
  // are ignored.
  if (static_cast<int>(x.size()) < src_veclen_) {
    throw std::invalid_argument("KIND_CONV::conv: vector shorter than its kind");
  }
  std::vector<double> y(index_.size());
  conv(x.data(), y.data());
  return y;
}

// The two ranges must not overlap, since an early write could replace a value still to be read.
void KIND_CONV::conv(const double* src, double* dst) const {
  for (std::size_t i = 0; i < index_.size(); ++i) dst[i] = src[index_[i]];
}
