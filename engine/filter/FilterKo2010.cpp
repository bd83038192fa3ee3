/*
 * Turns tagged tokens into plain words in two passes, both inactive until Initialize accepts an
 * empty argument list. The first gathers runs of tokens into slash-joined items; the second splits
 * one such item at its slashes and drops the tags. The enabled flag is the only state kept between
 * calls.
 */
#include "FilterKo2010.h"

namespace {

// The compared length is fixed at 2, so prefix must have two characters; shorter text compares
// unequal.
bool BeginsWith(const std::string& text, const char* prefix) {
  return text.compare(0, 2, prefix) == 0;
}

}  // namespace

int FilterKo2010::Initialize(const std::string& /*name*/,
                             const std::vector<std::string>& arguments) {
  if (!arguments.empty()) return 0;
  enabled_ = true;
  return 1;
}

void FilterKo2010::ApplyFilterPass1(std::vector<std::string>& tokens) const {
  if (!enabled_) return;
  std::vector<std::string> joined;
  std::string current;
  for (const std::string& token : tokens) {
    if (BeginsWith(token, "L_")) {
      // Assigning instead of appending discards a run still open: L_a, L_b, R_c yields L_b/R_c.
      current = token;
    } else if (BeginsWith(token, "C_")) {
      current += '/';
      current += token;
    } else if (BeginsWith(token, "R_")) {
      current += '/';
      current += token;
      joined.push_back(current);
      // A closed word must not leak into a later run that lacks its own "L_".
      current.clear();
    } else {
      joined.push_back(token);
    }
  }
  tokens.swap(joined);
}

void FilterKo2010::ApplyFilterPass2(std::string& word) const {
  if (!enabled_) return;
  std::string joined;
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = word.find('/', begin);
    const std::string piece =
        word.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    const std::size_t tag_end = piece.rfind('_');
    joined += tag_end == std::string::npos ? piece : piece.substr(tag_end + 1);
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  word.swap(joined);
}
